import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../../test/renderComponent";
import { DEFAULT_EBOOK_PREFERENCES } from "../../preferences/readerPreferences";
import { NO_SESSION_TIME } from "../sessionTime";
import { BookSettingsPanel } from "./BookSettingsPanel";
import { BookToolbar } from "./BookToolbar";
import { TocDrawer } from "./TocDrawer";
import { type TocEntry, tocWindow, VirtualTocList } from "./VirtualTocList";

// The real list, counted: whether a page's render reaches the contents' rows.
vi.mock("./VirtualTocList", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./VirtualTocList")>();
  return { ...actual, VirtualTocList: vi.fn(actual.VirtualTocList) };
});

afterEach(async () => {
  await unmountAll();
  document.body.innerHTML = "";
});

const entries = (count: number): TocEntry[] =>
  Array.from({ length: count }, (_, i) => ({ label: `第 ${i + 1} 章`, depth: i % 3, target: `s${i}` }));

describe("contents drawer", () => {
  it("renders about the visible rows plus sixteen of a 5,000-entry contents", async () => {
    await mount(<TocDrawer entries={entries(5000)} activeTarget="" onSelect={() => undefined} />);
    const rows = document.querySelectorAll(".toc-row");
    // jsdom has no layout: the list assumes twelve rows in view.
    expect(rows.length).toBe(12 + 16);
    const track = document.querySelector<HTMLElement>(".virtual-toc-track")!;
    expect(track.style.height).toBe(`${5000 * 39}px`);
    expect(document.querySelector(".toc-drawer-count")?.textContent).toContain("5000");
  });

  it("moves its window with the scroll position and marks the current entry", async () => {
    expect(tocWindow(39 * 100, 390, 39)).toEqual({ first: 92, count: 26 });
    expect(tocWindow(0, 0, 39)).toEqual({ first: 0, count: 28 });
    const chosen: string[] = [];
    await mount(<TocDrawer entries={entries(50)} activeTarget="s2" onSelect={(entry) => chosen.push(entry.target)} />);
    const active = document.querySelector<HTMLButtonElement>(".toc-row[aria-current='location']")!;
    expect(active.textContent).toBe("第 3 章");
    expect(active.style.paddingInlineStart).toBe(`${18 + 14 * 2}px`);
    await act(async () => active.click());
    expect(chosen).toEqual(["s2"]);
  });

  it("is left as it is when its page renders with the same entries, target and handler", async () => {
    const list = entries(172);
    const onSelect = () => undefined;
    const drawer = (target: string, count: string) => (
      <TocDrawer entries={list} activeTarget={target} onSelect={onSelect} countText={count} />
    );
    const rendered = vi.mocked(VirtualTocList);
    const view = await mount(drawer("s1", "172 sections"));
    const first = rendered.mock.calls.length;
    expect(first).toBeGreaterThan(0);
    // A page count arriving: the page renders, the drawer's props are equal.
    await view.rerender(drawer("s1", `${172} sections`));
    expect(rendered.mock.calls.length).toBe(first);
    await view.rerender(drawer("s2", "172 sections"));
    expect(rendered.mock.calls.length).toBeGreaterThan(first);
    expect(document.querySelector(".toc-row[aria-current='location']")?.textContent).toBe("第 3 章");
  });

  it("says so when the book has no contents", async () => {
    await mount(<TocDrawer entries={[]} activeTarget="" onSelect={() => undefined} />);
    expect(document.querySelector(".toc-drawer-empty")).not.toBeNull();
    expect(document.querySelector(".toc-row")).toBeNull();
  });

  it("shows a spinner and the page's count while the entries are being detected anew, and its own empty line", async () => {
    const view = await mount(
      <TocDrawer
        entries={entries(3)}
        activeTarget=""
        onSelect={() => undefined}
        countText="Detecting"
        busyText="Detecting chapters"
      />,
    );
    expect(document.querySelector(".toc-drawer-count")?.textContent).toBe("Detecting");
    expect(document.querySelector(".toc-drawer-busy [aria-hidden]")).not.toBeNull();
    expect(document.querySelector(".toc-drawer-busy")?.textContent).toBe("Detecting chapters");
    expect(document.querySelector(".toc-row")).toBeNull();
    await view.rerender(
      <TocDrawer entries={[]} activeTarget="" onSelect={() => undefined} emptyText="Detection is off" />,
    );
    expect(document.querySelector(".toc-drawer-empty")?.textContent).toBe("Detection is off");
  });
});

describe("settings panel and toolbar", () => {
  const panel = (format: "pdf" | "txt" | "book", onClose = () => undefined) =>
    mount(
      <>
        <button type="button" id="outside">
          outside
        </button>
        <BookSettingsPanel
          preferences={{ ...DEFAULT_EBOOK_PREFERENCES, flow: "paginated" }}
          onChange={() => undefined}
          onReset={() => undefined}
          onClose={onClose}
          format={format}
        />
      </>,
    );

  it("disables typography and drops letter spacing for a PDF, shows chapter detection only for TXT", async () => {
    await panel("pdf");
    const sliders = Array.from(document.querySelectorAll<HTMLInputElement>(".reader-settings-slider input"));
    expect(sliders).toHaveLength(2);
    expect(sliders.every((slider) => slider.disabled)).toBe(true);
    // Paginated flow: the fit buttons are disabled and the note says why.
    expect(document.querySelector(".reader-settings-note")).not.toBeNull();
    await unmountAll();
    await panel("txt");
    expect(document.querySelectorAll(".reader-settings-slider input")).toHaveLength(4);
    expect(document.querySelectorAll(".reader-settings-section")).toHaveLength(3);
  });

  it("closes on a press outside the panel", async () => {
    const onClose = vi.fn();
    await panel("book", onClose);
    await act(async () => {
      document.querySelector("#outside")!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("steps the font size inside 13..32 and disables the families with a reason", async () => {
    const sizes: number[] = [];
    await mount(
      <BookToolbar
        publicationId="p"
        onBack={() => undefined}
        tocOpen={false}
        onToggleToc={() => undefined}
        readingMode="scrolled"
        onReadingMode={() => undefined}
        theme="paper"
        onTheme={() => undefined}
        fontFamily="songti"
        onFontFamily={() => undefined}
        fontFamiliesDisabledReason="fixed"
        fontSize={32}
        onFontSize={(size) => sizes.push(size)}
        sessionTime={NO_SESSION_TIME}
        settingsOpen={false}
        onToggleSettings={() => undefined}
        isFullscreen={false}
        onToggleFullscreen={() => undefined}
      />,
    );
    const [smaller, larger] = Array.from(document.querySelectorAll<HTMLButtonElement>(".reader-font-size button"));
    expect(larger!.disabled).toBe(true);
    await act(async () => smaller!.click());
    expect(sizes).toEqual([31]);
    const families = document.querySelector<HTMLFieldSetElement>(".reader-font-families")!;
    expect(families.disabled).toBe(true);
    expect(families.title).toBe("fixed");
    expect(document.querySelectorAll(".theme-swatch")).toHaveLength(5);
  });
});
