// A section load whose failure arrives late, against the controller over a stand-in rendition and the page's error
// line: a load of a rendition already replaced (a switch to two pages while it loaded) reports nothing, not even as
// the opening of the next rendition; a load of the shown rendition reports its section, and the line is taken back
// once that section shows after all.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EpubController } from "./controller";
import { SectionFailureBanner } from "./sectionFailureBanner";
import type { EpubBook, EpubRelocation } from "../types";

// The controller renders with epub.js's iframe view once epub.js has loaded; here a stand-in view whose render
// settles when the test says.
class StandInView {
  element = document.createElement("div");
  settle: { fail: (error: unknown) => void } = { fail: () => undefined };
  constructor(readonly section: { index: number; href: string }) {}
  setAxis(): void {}
  onLoad(): void {}
  render(): Promise<unknown> {
    return new Promise((_resolve, reject) => (this.settle = { fail: reject }));
  }
  destroy(): void {}
}

vi.mock("../layout/book", async (original) => ({
  ...(await original<typeof import("../layout/book")>()),
  loadedIframeView: () => StandInView,
}));

const at = (index: number): EpubRelocation => ({
  start: {
    index,
    href: `ch${index}.xhtml`,
    cfi: `epubcfi(/6/${2 * index + 2}!/4/2/1:0)`,
    displayed: { page: 1, total: 2 },
  },
  end: {
    index,
    href: `ch${index}.xhtml`,
    cfi: `epubcfi(/6/${2 * index + 2}!/4/2/1:0)`,
    displayed: { page: 1, total: 2 },
  },
});

type ViewClass = new (section: { index: number; href: string }, options: unknown) => StandInView;

function book() {
  const displays: { open: () => void }[] = [];
  const renditions: { view: ViewClass }[] = [];
  const renderTo = vi.fn((_host: HTMLElement, options: { view: ViewClass }) => {
    renditions.push({ view: options.view });
    return {
      display: vi.fn(() => new Promise<void>((resolve) => displays.push({ open: resolve }))),
      reportLocation: vi.fn(async () => undefined),
      currentLocation: () => at(0),
      getContents: () => [],
      hooks: { content: { register: vi.fn() } },
      annotations: { highlight: vi.fn(), remove: vi.fn() },
      manager: { views: { all: () => [] }, container: document.createElement("div") },
      on: vi.fn(),
      off: vi.fn(),
      destroy: vi.fn(),
    };
  });
  const epub = {
    renderTo,
    spine: { get: () => null, each: () => undefined, last: () => undefined },
    packaging: { metadata: {} },
  } as unknown as EpubBook;
  return { epub, displays, renditions };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => setTimeout(() => run(0), 0));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => clearTimeout(id));
});
afterEach(() => vi.unstubAllGlobals());

describe("a section load that fails late", () => {
  it("fails no one when its rendition was replaced meanwhile, even while the next one opens", async () => {
    const { epub, displays, renditions } = book();
    const onError = vi.fn();
    const controller = new EpubController(
      epub,
      document.createElement("div"),
      { flow: "paginated", pageLayout: "single" },
      { onRelocated: vi.fn(), onError, onNavigating: () => undefined },
    );
    const opening = controller.render({ flow: "paginated", pageLayout: "single" }, "ch2.xhtml");
    await settle();
    displays[0]!.open();
    await opening;
    // A contents jump loads chapter 5; before its frame is in, the reader switches to two pages.
    const loading = new renditions[0]!.view({ index: 5, href: "ch5.xhtml" }, {});
    const rendered = loading.render().catch(() => undefined);
    const switched = controller.render({ flow: "paginated", pageLayout: "double" }, "ch5.xhtml");
    await settle();
    // The old rendition's load breaks while the new one shows its first section.
    loading.settle.fail(new TypeError("Cannot read properties of null (reading 'contentDocument')"));
    await rendered;
    displays[1]!.open();
    await switched;
    expect(onError).not.toHaveBeenCalled();

    // A load of the shown rendition is reported, with its section.
    const shown = new renditions[1]!.view({ index: 6, href: "ch6.xhtml" }, {});
    const failing = shown.render().catch(() => undefined);
    shown.settle.fail(new Error("broken section"));
    await failing;
    expect(onError.mock.calls.map(([stage, , section]) => [stage, section])).toEqual([["page", 6]]);
  });
});

describe("the error line of a section", () => {
  const line = () => {
    let text: string | null = null;
    const banner = new SectionFailureBanner((change) => (text = change(text)));
    return { banner, text: () => text, set: (next: string) => (text = next) };
  };

  it.each([
    { name: "that section shows", section: 4 as number | undefined, shown: [4, 4], kept: false },
    { name: "a spread holding that section shows", section: 4, shown: [3, 4], kept: false },
    { name: "another section shows", section: 4, shown: [5, 6], kept: true },
    { name: "no section is named", section: undefined, shown: [0, 9], kept: true },
  ])("is taken back when $name: $kept", ({ section, shown, kept }) => {
    const { banner, text } = line();
    banner.show("无法打开 EPUB：书中的这一部分无法读取", section);
    banner.shown(shown[0]!, shown[1]!);
    expect(text()).toBe(kept ? "无法打开 EPUB：书中的这一部分无法读取" : null);
  });

  it("leaves a message that replaced it, and takes back only once", () => {
    const { banner, text, set } = line();
    banner.show("无法翻页：书中的这一部分无法读取", 2);
    set("笔记保存失败");
    banner.shown(2, 2);
    expect(text()).toBe("笔记保存失败");
    banner.show("无法翻页：书中的这一部分无法读取", 2);
    banner.shown(2, 2);
    banner.show("无法翻页：书中的这一部分无法读取");
    banner.shown(2, 2);
    expect(text()).toBe("无法翻页：书中的这一部分无法读取");
  });
});
