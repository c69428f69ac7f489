import { act } from "react";
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { buttonByText, click, installDialogStubs, mount, settle } from "../../test/renderComponent";
import type { PublicationSummary, ReaderNote, Shelf } from "../services/readerApi";
import { LibraryWindow } from "./LibraryWindow";
import { prefetchLibraryListing, takeLibraryListing } from "./startupListing";
import { createRoot } from "react-dom/client";
import { clearViewStates } from "../library/viewState";
import { loadLibraryPages } from "./libraryPages";
import { PUBLICATION_PAGE_SIZE } from "../services/readerApi/library";

function summary(id: string, title: string, extra: Partial<PublicationSummary> = {}): PublicationSummary {
  return {
    id,
    kind: "ebook",
    format: "EPUB",
    title,
    author: "",
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: `/library/${id}.epub`,
    sourceFileName: `${title}.epub`,
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: [],
    ...extra,
  };
}

const SHELVES: Shelf[] = [
  {
    id: "s-classics",
    name: "经典",
    color: "#D47763",
    icon: "star",
    publicationType: "ebook",
    createdAt: "",
    updatedAt: "",
  },
  {
    id: "s-manga",
    name: "少年",
    color: "#6F87A6",
    icon: "not-an-icon",
    publicationType: "comic",
    createdAt: "",
    updatedAt: "",
  },
];

const LIBRARY: PublicationSummary[] = [
  summary("p-dune", "沙丘", {
    author: "Frank Herbert",
    lastOpenedAt: "2026-03-01T00:00:00Z",
    shelfIds: ["s-classics"],
  }),
  summary("p-emma", "爱玛", { author: "Jane Austen", lastOpenedAt: "2026-04-01T00:00:00Z" }),
  summary("p-ulysses", "尤利西斯", { author: "James Joyce", coverPath: "/data/covers/u 1.jpg" }),
  summary("p-comic", "海贼", { kind: "comic", format: "DIR", shelfIds: ["s-manga"] }),
];

function note(id: string, publicationId: string): ReaderNote {
  return { id, publicationId } as ReaderNote;
}

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  clearViewStates();
  answers = {
    list_publications: () => LIBRARY,
    list_shelves: () => SHELVES,
    list_open_publication_ids: () => [],
    list_reader_notes: () => [],
  };
  host = installFakeHost((command, args) => {
    const answer = answers[command];
    if (!answer) return null;
    return answer(args);
  });
});

afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const cardIds = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLElement>("[data-publication-id]")].map((card) => card.dataset.publicationId);
// Each toast as its tone and text: the tone is drawn by its icon, so it is read from the class.
const toasts = () =>
  [...document.querySelectorAll('[data-testid="toast"]')].map(
    (toast) => `${/tone-(\w+)/.exec(toast.className)?.[1]}:${toast.textContent}`,
  );
const calls = (command: string) => host.calls.filter((call) => call.command === command);

async function openWindow() {
  const mounted = await mount(<LibraryWindow />);
  await settle();
  return mounted;
}

async function rightClick(element: Element | null | undefined) {
  if (!element) throw new Error("nothing to right-click");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  });
}

async function typeInto(input: HTMLInputElement, text: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    setter?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const card = (root: ParentNode, id: string) =>
  [...root.querySelectorAll<HTMLElement>("[data-publication-id]")].find((entry) => entry.dataset.publicationId === id);
const menuButton = (text: string) =>
  buttonByText(document.querySelector('[data-testid="library-context-menu"]') ?? document, text);

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("the first listing asked for at start", () => {
  afterEach(() => void takeLibraryListing());

  it("is on the first render when it has arrived, and the first load asks the host nothing again", async () => {
    prefetchLibraryListing();
    await settle();
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    // The render before any effect ran (and so before any load) already holds the cards.
    act(() => root.render(<LibraryWindow />));
    expect(cardIds(container)).toEqual(expect.arrayContaining(["p-emma", "p-ulysses"]));
    await settle();
    expect(calls("list_publications")).toHaveLength(1);
    await act(async () => root.unmount());
  });
});

describe("a large library's first listing", () => {
  afterEach(() => void takeLibraryListing());

  it("shows its first page, and ends the splash, while the rest comes", async () => {
    const many = Array.from({ length: PUBLICATION_PAGE_SIZE + 3 }, (_, i) =>
      summary(`p-${String(i).padStart(4, "0")}`, `书 ${i}`),
    );
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    answers.list_publications = async (args) => {
      const { offset, limit } = args as { offset: number; limit: number };
      if (offset > 0) await held;
      return many.slice(offset, offset + limit);
    };
    prefetchLibraryListing();
    const onReady = vi.fn();
    const { container, unmount } = await mount(<LibraryWindow onReady={onReady} />);
    await settle();
    expect(onReady).toHaveBeenCalled();
    expect(cardIds(container)[0]).toBe("p-0000");
    expect(buttonByText(container, `全部书籍${PUBLICATION_PAGE_SIZE}`)).toBeTruthy();
    release();
    await settle();
    expect(buttonByText(container, `全部书籍${PUBLICATION_PAGE_SIZE + 3}`)).toBeTruthy();
    expect(calls("list_publications").map((call) => call.args.offset)).toEqual([0, PUBLICATION_PAGE_SIZE]);
    await unmount();
  });
});

describe("library window", () => {
  it("lists the books of the host in recent order, switches kind and shelf from the rail", async () => {
    const { container, unmount } = await openWindow();
    expect(container.querySelector("h1")?.textContent).toBe("全部书籍");
    expect(cardIds(container)).toEqual(["p-emma", "p-dune", "p-ulysses"]);
    // The shelf label and the cover through the asset protocol.
    expect(card(container, "p-dune")?.querySelector(".book-card-shelf")?.textContent).toBe("经典");
    expect(card(container, "p-ulysses")?.querySelector("img")?.getAttribute("src")).toBe(
      "asset://localhost/data/covers/u%201.jpg?box=154x216",
    );

    await click(buttonByText(container, "经典1"));
    expect(container.querySelector("h1")?.textContent).toBe("经典");
    expect(cardIds(container)).toEqual(["p-dune"]);

    await click(buttonByText(container, "未分类2"));
    expect(cardIds(container)).toEqual(["p-emma", "p-ulysses"]);

    // Switching to comics shows the comic shelves (an unknown icon drawn as "books") and resets to all comics.
    await click(buttonByText(container, "漫画1"));
    expect(container.querySelector("h1")?.textContent).toBe("全部漫画");
    expect(cardIds(container)).toEqual(["p-comic"]);
    const comicShelf = container.querySelector('[data-shelf-id="s-manga"]');
    expect(comicShelf?.querySelector("svg")?.getAttribute("data-icon")).toBe("books");
    expect(container.querySelector('[data-shelf-id="s-classics"]')).toBeNull();
    await unmount();
  });

  it("searches, sorts by name both ways and remembers the view of each shelf", async () => {
    const first = await openWindow();
    const search = first.container.querySelector<HTMLInputElement>('input[type="search"]')!;
    await typeInto(search, "  JA");
    await settle();
    expect(cardIds(first.container)).toEqual(["p-emma", "p-ulysses"]);
    await typeInto(search, "nothing like this");
    await settle();
    expect(first.container.querySelector('[data-testid="library-empty"]')?.textContent).toContain("没有匹配的书籍");

    await click(first.container.querySelector('button[aria-label="清除搜索"]'));
    await click(buttonByText(first.container, "名称"));
    await settle();
    const title = (id: string | undefined) => LIBRARY.find((entry) => entry.id === id)!.title;
    const ascending = ["p-dune", "p-emma", "p-ulysses"].sort((a, b) =>
      new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" }).compare(title(a), title(b)),
    );
    // Names start from A; the direction then switches as asked.
    expect(cardIds(first.container)).toEqual(ascending);
    await click(first.container.querySelector('button[aria-label="升序，切换为降序"]'));
    await settle();
    expect(cardIds(first.container)).toEqual([...ascending].reverse());
    await first.unmount();

    // A new page in the same window comes back with the same sort.
    const second = await openWindow();
    expect(cardIds(second.container)).toEqual([...ascending].reverse());
    await second.unmount();
  });

  it("writes the cards' reading state again in a language chosen later", async () => {
    const mounted = await openWindow();
    const detail = () => card(mounted.container, "p-ulysses")?.querySelector(".book-card-meta span")?.textContent;
    expect(detail()).toBe("尚未开始");
    window.localStorage.setItem("brelm-reader:language", "en-US");
    try {
      await act(async () => void window.dispatchEvent(new CustomEvent("brelm-language-change")));
      await settle();
      expect(detail()).toBe("Not started");
    } finally {
      window.localStorage.removeItem("brelm-reader:language");
    }
    await mounted.unmount();
  });

  it("removes a book only after the confirmation, warning about its notes", async () => {
    answers.list_reader_notes = ({ publicationId }) =>
      publicationId === "p-emma" ? [note("n1", "p-emma"), note("n2", "p-emma")] : [];
    answers.remove_publication = ({ publicationId }) => {
      answers.list_publications = () => LIBRARY.filter((entry) => entry.id !== publicationId);
      return null;
    };
    const { container, unmount } = await openWindow();

    await rightClick(card(container, "p-emma"));
    await click(menuButton("仅删除本机副本"));
    await settle();
    const dialog = document.querySelector('[role="alertdialog"]');
    expect(dialog?.textContent).toContain("《爱玛》");
    expect(dialog?.textContent).toContain("发现 2 条笔记或高亮");
    await click(buttonByText(dialog!, "取消"));
    await settle();
    expect(calls("remove_publication")).toHaveLength(0);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();

    await rightClick(card(container, "p-emma"));
    await click(menuButton("仅删除本机副本"));
    await settle();
    await click(buttonByText(document.querySelector('[role="alertdialog"]')!, "继续"));
    await settle();
    expect(calls("remove_publication").map((call) => call.args)).toEqual([{ publicationId: "p-emma" }]);
    expect(cardIds(container)).toEqual(["p-dune", "p-ulysses"]);
    expect(toasts()).toContain("success:已从书架移除《爱玛》");
    await unmount();
  });

  it("says that a book's reader tab closes when it is removed from a tab the reader window does not show", async () => {
    const tab = (publicationId: string) => ({ publicationId, title: publicationId, author: "", format: "EPUB" });
    window.localStorage.setItem(STORAGE_KEYS.readerTabs, JSON.stringify([tab("p-dune"), tab("p-emma")]));
    answers.list_open_publication_ids = () => ["p-dune"];
    answers.current_reader_publication_id = () => "p-dune";
    const question = async (container: HTMLElement, id: string) => {
      await rightClick(card(container, id));
      await click(menuButton("仅删除本机副本"));
      await settle();
      const text = document.querySelector('[role="alertdialog"]')?.textContent ?? "";
      await click(buttonByText(document.querySelector('[role="alertdialog"]')!, "取消"));
      await settle();
      return text;
    };
    const closes = "这本书正在阅读窗口的另一个标签页中打开，删除后那个标签页会关闭。";
    try {
      const { container, unmount } = await openWindow();
      expect(await question(container, "p-emma")).toContain(closes);
      expect(await question(container, "p-ulysses")).not.toContain(closes);
      // Tabs left behind by a reader window that shows nothing now are not open anywhere.
      answers.current_reader_publication_id = () => null;
      expect(await question(container, "p-emma")).not.toContain(closes);
      await unmount();
    } finally {
      window.localStorage.removeItem(STORAGE_KEYS.readerTabs);
    }
  });

  it("keeps a book open in the reader out of the selection and removal", async () => {
    answers.list_open_publication_ids = () => ["p-dune"];
    answers.remove_publications = () => null;
    const { container, unmount } = await openWindow();
    expect(card(container, "p-dune")?.dataset.readerOpen).toBe("true");

    await rightClick(card(container, "p-dune"));
    expect(menuButton("仅删除本机副本")?.disabled).toBe(true);
    expect(document.querySelector('[data-testid="library-context-menu"]')?.textContent).toContain(
      "阅读中，关闭阅读窗口后可管理",
    );

    await click(buttonByText(container, "选择"));
    const openButton = (id: string) => card(container, id)!.querySelector<HTMLButtonElement>(".book-card-open")!;
    expect(openButton("p-dune").disabled).toBe(true);
    await click(openButton("p-emma"));
    await click(openButton("p-ulysses"));
    await click(openButton("p-ulysses"));
    expect(container.querySelector(".library-batch")?.textContent).toContain("已选择 1 项");
    await click(buttonByText(container.querySelector(".library-batch")!, "删除"));
    await settle();
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain("确定删除选中的 1 项托管副本吗");
    await click(buttonByText(document.querySelector('[role="alertdialog"]')!, "继续"));
    await settle();
    expect(calls("remove_publications").map((call) => call.args)).toEqual([{ publicationIds: ["p-emma"] }]);
    await unmount();
  });

  it("moves books between shelves from the menu and the batch bar", async () => {
    answers.add_publication_to_shelf = () => null;
    answers.move_publication_to_shelf = () => null;
    answers.move_publications_to_shelf = () => null;
    const { container, unmount } = await openWindow();

    await rightClick(card(container, "p-emma"));
    await click(menuButton("加入分类"));
    await click(menuButton("经典"));
    await settle();
    expect(calls("add_publication_to_shelf").map((call) => call.args)).toEqual([
      { publicationId: "p-emma", shelfId: "s-classics" },
    ]);
    expect(toasts()).toContain("success:已将《爱玛》加入“经典”");

    await rightClick(card(container, "p-dune"));
    await click(menuButton("移动到分类"));
    // The shelf the book is in already is not a target.
    expect(menuButton("经典")?.disabled).toBe(true);
    await click(menuButton("未分类"));
    await settle();
    expect(calls("move_publication_to_shelf").map((call) => call.args)).toEqual([
      { publicationId: "p-dune", shelfId: null },
    ]);

    await click(buttonByText(container, "选择"));
    await click(card(container, "p-dune")!.querySelector(".book-card-open"));
    await click(card(container, "p-emma")!.querySelector(".book-card-open"));
    const batch = container.querySelector(".library-batch")!;
    await click(buttonByText(batch, "移动到分类"));
    await click(buttonByText(batch, "经典"));
    await settle();
    expect(calls("move_publications_to_shelf").map((call) => call.args)).toEqual([
      { publicationIds: ["p-emma", "p-dune"], shelfId: "s-classics" },
    ]);
    // Choosing ends selection mode.
    expect(container.querySelector(".library-batch")).toBeNull();
    expect(buttonByText(container, "选择")).toBeDefined();
    await unmount();
  });

  it("shows what the host refuses as a toast, while what it answers still shows", async () => {
    answers.list_shelves = () => {
      throw new Error("unknown command: list_shelves");
    };
    answers.open_reader_window = () => {
      throw { errorKey: "PUBLICATION_NOT_FOUND", message: "publication not found" };
    };
    const { container, unmount } = await openWindow();
    expect(cardIds(container)).toEqual(["p-emma", "p-dune", "p-ulysses"]);
    expect(toasts()).toContain("error:书架加载失败：unknown command: list_shelves");

    await click(card(container, "p-emma")!.querySelector(".book-card-open"));
    await settle();
    expect(calls("open_reader_window").map((call) => call.args.publicationId)).toEqual(["p-emma"]);
    expect(toasts().some((text) => text?.startsWith("error:无法打开："))).toBe(true);
    await unmount();
  });

  it("creates a shelf from the rail and selects it; a blank name saves nothing", async () => {
    const created: Shelf = { ...SHELVES[0], id: "s-new", name: "推理" };
    answers.create_shelf = () => {
      answers.list_shelves = () => [...SHELVES, created];
      return created;
    };
    const { container, unmount } = await openWindow();
    await click(buttonByText(container, "＋新建分类"));
    const dialog = document.querySelector<HTMLFormElement>(".shelf-dialog")!;
    const name = dialog.querySelector("input")!;
    await typeInto(name, "   ");
    expect(buttonByText(dialog, "保存")?.disabled).toBe(true);
    await typeInto(name, "  推理 ");
    await click(buttonByText(dialog, "保存"));
    await settle();
    expect(calls("create_shelf").map((call) => call.args)).toEqual([
      { name: "推理", publicationType: "ebook", icon: "books", color: "#5F8F7F" },
    ]);
    expect(document.querySelector(".shelf-dialog")).toBeNull();
    expect(container.querySelector("h1")?.textContent).toBe("推理");
    await unmount();
  });

  it("sends files dropped while comics are shown to the comic dialog, and books straight to the import", async () => {
    installDialogStubs();
    answers.preview_comic_import = ({ paths }) =>
      (paths as string[]).map((path) => ({ path, title: "海贼", volumes: [{ title: "1", pageCount: 20 }] }));
    answers.import_books = () => [{ path: "/in/B.epub", status: "imported", publication: LIBRARY[1] }];
    const { container, unmount } = await openWindow();
    await click(buttonByText(container, "漫画1"));
    await act(async () => host.deliver("shell-drag-drop", { type: "drop", paths: ["/in/comic"] }));
    await settle();
    expect(calls("preview_comic_import").map((call) => call.args)).toEqual([{ paths: ["/in/comic"] }]);
    expect(calls("import_comic_directories")).toHaveLength(0);
    expect(document.querySelector(".comic-import-dialog")).not.toBeNull();
    await unmount();

    const again = await openWindow();
    const before = calls("list_publications").length;
    await act(async () => host.deliver("shell-drag-drop", { type: "drop", paths: ["/in/B.epub"] }));
    await settle();
    expect(calls("import_books").map((call) => call.args)).toEqual([
      { paths: ["/in/B.epub"], overwriteExisting: false },
    ]);
    // The library is read again and the summary shows as a toast.
    expect(calls("list_publications").length).toBeGreaterThan(before);
    expect(toasts().length).toBeGreaterThan(0);
    await again.unmount();
  });

  it.each([
    [0, []],
    [3, ["info:已清理 3 项不可用的本机资源，请重新导入。阅读记录和笔记已保留。"]],
  ])("reports %i resources cleaned up at start", async (count, expected) => {
    answers.take_resource_cleanup_notice = () => count;
    const { unmount } = await openWindow();
    expect(toasts()).toEqual(expected);
    // The first listing did not wait for the check: the books it marked are read again.
    expect(calls("list_publications").length).toBe(count > 0 ? 2 : 1);
    await unmount();
  });

  it("shows the drop overlay for the kind shown while files hover over the window", async () => {
    const { container, unmount } = await openWindow();
    await act(async () => host.deliver("shell-drag-drop", { type: "enter" }));
    expect(container.querySelector('[data-testid="drop-overlay"]')?.textContent).toContain("支持 EPUB");
    await act(async () => host.deliver("shell-drag-drop", { type: "leave" }));
    expect(container.querySelector('[data-testid="drop-overlay"]')).toBeNull();
    await unmount();
  });
});
