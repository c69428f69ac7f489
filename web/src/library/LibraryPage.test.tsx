import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buttonByText, click, mount } from "../../test/renderComponent";
import { LibraryPage, type LibraryPageActions, type LibraryPageProps } from "./LibraryPage";
import type { CloudState } from "./libraryView";
import { clearViewStates } from "./viewState";
import { item } from "./libraryFixtures";

const cloudOnly: CloudState = {
  cloudPublicationId: "cloud:x",
  resourceSyncPolicy: "BOOK_FILE",
  localRecordExists: false,
  localExists: false,
  cloudExists: true,
  transferState: "idle",
};

function actions(): LibraryPageActions {
  const names = [
    "onOpen",
    "onImport",
    "onAddToShelf",
    "onMoveToShelf",
    "onBatchMove",
    "onRemove",
    "onBatchRemove",
    "onChangeCover",
    "onCloudAction",
    "onDeleteCloudCopy",
    "onDeleteEverywhere",
    "onExportNotes",
    "onExportPublication",
  ] as const;
  return Object.fromEntries(names.map((name) => [name, vi.fn()])) as unknown as LibraryPageActions;
}

// Items named in name order, so sorting by name keeps them as listed.
const ITEMS = ["a1", "a2", "a3", "a4", "a5", "a6"].map((id) => item(id));

function props(extra: Partial<LibraryPageProps> = {}): LibraryPageProps {
  return {
    kind: "ebook",
    shelf: "all",
    importing: false,
    items: ITEMS,
    shelves: [],
    openIds: new Set(),
    openingId: "",
    actions: actions(),
    ...extra,
  };
}

let widthStub: PropertyDescriptor | undefined;

beforeEach(() => {
  clearViewStates();
  vi.useFakeTimers();
  widthStub = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth");
  // jsdom lays nothing out: the grid is given the width of four columns.
  Object.defineProperty(HTMLElement.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("library-grid") ? 676 : 0;
    },
  });
});

afterEach(() => {
  if (widthStub) Object.defineProperty(HTMLElement.prototype, "clientWidth", widthStub);
  vi.useRealTimers();
  document.body.innerHTML = "";
});

async function render(extra: Partial<LibraryPageProps> = {}) {
  const mounted = await mount(<LibraryPage {...props(extra)} />);
  await act(async () => void vi.advanceTimersByTime(20));
  await click(buttonByText(mounted.container, "名称"));
  return mounted;
}

const cardOf = (root: ParentNode, id: string) =>
  [...root.querySelectorAll<HTMLElement>("[data-publication-id]")].find((card) => card.dataset.publicationId === id)!;
const openButton = (root: ParentNode, id: string) =>
  cardOf(root, id).querySelector<HTMLButtonElement>(".book-card-open")!;

async function key(target: Element, name: string) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  });
  await act(async () => void vi.advanceTimersByTime(20));
}

async function pointer(target: Element, type: string, x: number, y: number) {
  await act(async () => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
  });
}

describe("library page", () => {
  it("writes the content label as a common noun inside the English sentences", async () => {
    window.localStorage.setItem("brelm-reader:language", "en-US");
    try {
      const { container, unmount } = await mount(<LibraryPage {...props({ kind: "comic" })} />);
      expect(container.querySelector(".library-page-header p")?.textContent).toBe(
        "Manage local comics, categories and reading progress",
      );
      expect(container.querySelector(".library-search input")?.getAttribute("placeholder")).toBe(
        "Search comics by title or author",
      );
      await unmount();
    } finally {
      window.localStorage.removeItem("brelm-reader:language");
    }
  });

  it("starts each sort key in its own direction and keeps the one chosen for the same key", async () => {
    const items = [item("b", { title: "Birch" }), item("c", { title: "Cedar" }), item("a", { title: "Ash" })];
    const { container, unmount } = await mount(<LibraryPage {...props({ items })} />);
    await act(async () => void vi.advanceTimersByTime(20));
    const order = () => [...container.querySelectorAll<HTMLElement>(".book-card-title")].map((t) => t.textContent);
    const direction = () => container.querySelector(".library-direction")?.getAttribute("aria-label");
    await click(buttonByText(container, "名称"));
    expect(order()).toEqual(["Ash", "Birch", "Cedar"]);
    expect(direction()).toBe("升序，切换为降序");
    await click(container.querySelector(".library-direction"));
    await click(buttonByText(container, "名称"));
    expect(order()).toEqual(["Cedar", "Birch", "Ash"]);
    await click(buttonByText(container, "最近"));
    expect(direction()).toBe("降序，切换为升序");
    await click(buttonByText(container, "名称"));
    expect(order()).toEqual(["Ash", "Birch", "Cedar"]);
    await unmount();
  });

  // Measured before the first paint: no frame shows the cards in a single column at width 0.
  it("shows the first cards in the measured columns before any animation frame", async () => {
    const { container, unmount } = await mount(<LibraryPage {...props()} />);
    expect(container.querySelector('[data-testid="library-grid"]')?.getAttribute("data-columns")).toBe("4");
    const tops = [...container.querySelectorAll<HTMLElement>(".library-cell")].map((cell) => cell.style.top);
    expect(tops).toEqual(["0px", "0px", "0px", "0px", "310px", "310px"]);
    await unmount();
  });

  it("moves focus by item, by row of four and to both ends", async () => {
    const { container, unmount } = await render();
    expect(container.querySelector('[data-testid="library-grid"]')?.getAttribute("data-columns")).toBe("4");
    const steps: [string, string, string][] = [
      ["a1", "ArrowRight", "a2"],
      ["a2", "ArrowDown", "a6"],
      ["a6", "ArrowDown", "a6"],
      ["a6", "ArrowUp", "a2"],
      ["a2", "ArrowLeft", "a1"],
      ["a1", "ArrowLeft", "a1"],
      ["a1", "End", "a6"],
      ["a6", "Home", "a1"],
    ];
    for (const [from, pressed, to] of steps) {
      await key(openButton(container, from), pressed);
      expect(document.activeElement, `${from} ${pressed}`).toBe(openButton(container, to));
    }
    await unmount();
  });

  it("selects what the lasso spans except a book open in the reader", async () => {
    const { container, unmount } = await render({ openIds: new Set(["a2"]) });
    await click(buttonByText(container, "选择"));
    const grid = container.querySelector('[data-testid="library-grid"]')!;
    await pointer(grid, "pointerdown", 5, 5);
    await pointer(grid, "pointermove", 400, 100);
    const selected = () =>
      [...container.querySelectorAll<HTMLElement>('[data-selected="true"]')].map((card) => card.dataset.publicationId);
    expect(selected()).toEqual(["a1", "a3"]);
    expect(container.querySelector(".library-lasso")).not.toBeNull();
    // Dragging further down takes in the second row; the selection is always exactly the rows spanned.
    await pointer(grid, "pointermove", 200, 400);
    expect(selected()).toEqual(["a1", "a5", "a6"]);
    await pointer(grid, "pointerup", 200, 400);
    await act(async () => void vi.advanceTimersByTime(80));
    expect(container.querySelector(".library-lasso")).toBeNull();
    await unmount();
  });

  it("leaves cloud-only books out of the batch actions", async () => {
    const items = [item("a1", { cloud: cloudOnly }), item("a2")];
    const page = props({ items });
    const { container, unmount } = await mount(<LibraryPage {...page} />);
    await click(buttonByText(container, "选择"));
    await click(openButton(container, "a1"));
    const batch = () => container.querySelector(".library-batch")!;
    expect(batch().textContent).toContain("已选择 1 项");
    expect(buttonByText(batch(), "加入分类")?.disabled).toBe(true);
    expect(buttonByText(batch(), "删除")?.disabled).toBe(true);

    await click(openButton(container, "a2"));
    await click(buttonByText(batch(), "删除"));
    expect(page.actions.onBatchRemove).toHaveBeenCalledWith(["a2"]);
    expect(container.querySelector(".library-batch")).toBeNull();
    await unmount();
  });

  it("opens a book with a click and shows the empty states by what is missing", async () => {
    const page = props();
    const { container, rerender, unmount } = await mount(<LibraryPage {...page} />);
    await click(openButton(container, "a3"));
    expect(page.actions.onOpen).toHaveBeenCalledWith(ITEMS[2]);

    await rerender(<LibraryPage {...page} kind="comic" />);
    const empty = container.querySelector('[data-testid="library-empty"]')!;
    expect(empty.textContent).toContain("还没有漫画");
    await click(buttonByText(empty, "选择漫画文件夹"));
    expect(page.actions.onImport).toHaveBeenCalledTimes(1);

    await rerender(<LibraryPage {...page} shelf="uncategorized" items={[item("s", { shelfIds: ["x"] })]} />);
    // The kind has items, so the import button is not offered.
    expect(container.querySelector('[data-testid="library-empty"] button')).toBeNull();
    await unmount();
  });

  it("comes back to the same first visible book after the page was left, even when books were added above it", async () => {
    const rects = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      // The grid starts 100 px below the top of the page's scroll area and moves up as the page scrolls.
      const page = this.closest<HTMLElement>(".library-page");
      const top = this.classList.contains("library-grid") && page ? 100 - page.scrollTop : 0;
      return { top, left: 0, right: 676, bottom: top + 720, width: 676, height: 720, x: 0, y: top } as DOMRect;
    });
    const many = Array.from({ length: 40 }, (_, index) => item(`b${String(index).padStart(2, "0")}`));
    const first = await render({ items: many });
    const page = first.container.querySelector<HTMLElement>('[data-testid="library-page"]')!;
    await act(async () => {
      page.scrollTop = 100 + 3 * 310 + 50;
      page.dispatchEvent(new Event("scroll"));
    });
    await first.unmount();

    // Four new books sort before the old ones: the anchor (b12) is now on the fifth row.
    const added = ["a0", "a1", "a2", "a3"].map((id) => item(id));
    const second = await mount(<LibraryPage {...props({ items: [...added, ...many] })} />);
    await act(async () => void vi.advanceTimersByTime(20));
    const again = second.container.querySelector<HTMLElement>('[data-testid="library-page"]')!;
    expect(again.scrollTop).toBe(100 + 4 * 310 + 50);
    await second.unmount();
    rects.mockRestore();
  });

  it("glides cards to their new place when the order changes, not when the view changes", async () => {
    const offsets = ["offsetTop", "offsetLeft"].map(
      (name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const,
    );
    for (const [name, side] of [
      ["offsetTop", "top"],
      ["offsetLeft", "left"],
    ] as const) {
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          return parseFloat(this.style[side]) || 0;
        },
      });
    }
    const animate = vi.fn(() => ({ cancel: vi.fn() }));
    (HTMLElement.prototype as unknown as { animate: unknown }).animate = animate;
    try {
      const { container, unmount } = await render({ items: ITEMS.slice(0, 2) });
      animate.mockClear();
      await click(container.querySelector('button[aria-label="升序，切换为降序"]'));
      // Both cards swapped places: each glides from where it was.
      expect(animate.mock.calls.map((call) => (call as unknown[])[0])).toEqual([
        [{ transform: "translate(169px, 0px)" }, { transform: "none" }],
        [{ transform: "translate(-169px, 0px)" }, { transform: "none" }],
      ]);
      animate.mockClear();
      await click(buttonByText(container, "列表显示"));
      expect(animate).not.toHaveBeenCalled();
      await unmount();
    } finally {
      delete (HTMLElement.prototype as unknown as { animate?: unknown }).animate;
      for (const [name, descriptor] of offsets) {
        if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
        else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
      }
    }
  });
});
