import { describe, expect, it } from "vitest";
import { type ViewManagerClass, type ViewManagerLike, viewManagerClass } from "./viewManager";
import { sectionPictures, type SectionPictures } from "../frame/inlinePictures";

// A stand-in for epub.js's manager: its own resize empties the stage, as epub.js's does; its layout is a spread of
// two pages from 1,000 px wide, as the page sets it.
class FakeManager implements ViewManagerLike {
  isPaginated: boolean;
  layout: {
    name: string;
    width: number;
    height: number;
    divisor: number;
    format: (contents: unknown, section?: unknown) => void;
  };
  stage = { size: (width?: number, height?: number) => ({ width: width ?? 800, height: height ?? 600 }) };
  sized: Array<[number, number]> = [];
  formatted: unknown[] = [];
  // A lone right-hand page, as epub.js shows a spread's first page.
  element = { style: { marginLeft: "400px" } } as unknown as HTMLElement;
  views = {
    all: () => [
      {
        size: (width: number, height: number) => this.sized.push([width, height]),
        contents: {},
        section: "p2",
        element: this.element,
        settings: { forceRight: true },
        width: () => this.layout.width / this.layout.divisor,
      },
    ],
  };
  viewSettings = { width: 800, height: 600 };
  _stageSize: { width: number; height: number } | undefined = { width: 800, height: 600 };
  emptied = 0;
  laidOut = 0;

  constructor(options: unknown) {
    const { paginated, name } = options as { paginated: boolean; name: string };
    this.isPaginated = paginated;
    this.layout = { name, width: 800, height: 600, divisor: 1, format: (_c, section) => this.formatted.push(section) };
  }

  bounds(): unknown {
    return {};
  }

  updateLayout(): void {
    this.laidOut++;
    const { width, height } = this._stageSize!;
    this.layout = { ...this.layout, width, height, divisor: width >= 1000 ? 2 : 1 };
  }

  resize(_width?: number, _height?: number): void {
    this.emptied++;
  }

  onResized(): void {
    this.resize();
  }
}

const Manager = viewManagerClass(FakeManager);

describe("the page's view manager on a resize", () => {
  it.each([
    { flow: "paginated", paginated: true, name: "reflowable", to: 900, inPlace: true },
    { flow: "scrolled", paginated: false, name: "reflowable", to: 900, inPlace: true },
    { flow: "paginated, a spread from then", paginated: true, name: "reflowable", to: 1000, inPlace: true },
    { flow: "fixed layout", paginated: true, name: "pre-paginated", to: 900, inPlace: true },
    { flow: "fixed layout, scrolled", paginated: false, name: "pre-paginated", to: 900, inPlace: true },
    { flow: "fixed layout, a spread from then", paginated: true, name: "pre-paginated", to: 1000, inPlace: false },
  ])("$flow: lays the shown sections out in place: $inPlace", ({ paginated, name, to, inPlace }) => {
    const manager = new Manager({ paginated, name }) as unknown as FakeManager;
    manager.resize(to, 700);
    expect(manager.emptied).toBe(inPlace ? 0 : 1);
    expect(manager.sized).toEqual(inPlace ? [[to, 700]] : []);
    const fixedInPlace = inPlace && name === "pre-paginated";
    // A fixed page is scaled again with its section, and a lone right-hand page pushed over by its new width.
    expect(manager.formatted).toEqual(fixedInPlace ? ["p2"] : []);
    expect(manager.element.style.marginLeft).toBe(fixedInPlace ? `${to}px` : "400px");
  });

  it("does nothing for the size it has, and leaves the window's resizes to the page", () => {
    const manager = new Manager({ paginated: true, name: "reflowable" }) as unknown as FakeManager;
    manager.resize(800, 600);
    manager.onResized();
    expect([manager.emptied, manager.laidOut, manager.sized.length]).toEqual([0, 0, 0]);
  });
});

// A stand-in for the continuous manager's parts a row of vertical sections uses: the axis its views set as they load,
// the offset its check reads (counted from the start as epub.js counts it for horizontal text alone), and the scroll
// offset it keeps as a section before the shown ones changes width or is taken off.
class RowManager {
  isPaginated = false;
  settings = { axis: "horizontal", direction: "rtl" };
  writingMode: string | undefined = "vertical-rl";
  rowModes: string[] = ["vertical-rl"];
  views = { all: () => this.rowModes.map((writingMode) => ({ size: () => undefined, writingMode })) };
  container = { scrollLeft: 0, scrollWidth: 20_000, clientWidth: 1_000 } as unknown as HTMLElement;
  scrollLeft = 0;
  axes: string[] = [];
  seen: Array<string | undefined> = [];
  countered: number[] = [];

  bounds(): unknown {
    return {};
  }
  updateLayout(): void {}
  resize(): void {}
  onResized(): void {}

  updateAxis(axis: string): void {
    this.axes.push(axis);
  }

  check(): unknown {
    this.seen.push(this.writingMode);
    return undefined;
  }

  counter(bounds: { widthDelta: number }): void {
    this.countered.push(bounds.widthDelta);
  }

  // As epub.js does in a right-to-left row: the offset stays as it was.
  erase(): void {
    this.container.scrollLeft = this.scrollLeft;
  }
}

describe("a row of vertical sections in scrolled flow", () => {
  const make = (direction = "rtl") => {
    const Row = viewManagerClass(RowManager as unknown as new (options: unknown) => ViewManagerLike);
    const manager = new Row({}) as unknown as RowManager;
    manager.settings.direction = direction;
    return manager;
  };

  it("keeps its axis when a horizontal section loads beside the vertical ones, and gives it up with them", () => {
    const manager = make();
    manager.updateAxis("vertical");
    manager.updateAxis("horizontal");
    manager.rowModes = ["horizontal-tb"];
    manager.updateAxis("vertical");
    expect(manager.axes).toEqual(["horizontal", "vertical"]);
  });

  it("is checked with its right-to-left offset counted from the start, and keeps its writing mode", () => {
    const manager = make();
    manager.check();
    expect(manager.seen).toEqual(["horizontal-tb"]);
    expect(manager.writingMode).toBe("vertical-rl");
    const forward = make("ltr");
    forward.check();
    expect(forward.seen).toEqual(["vertical-rl"]);
  });

  it("is checked up and down with its offset as it is when a horizontal right-to-left book scrolls", () => {
    // epub.js turns the offset round for right to left unless the writing mode it sees is vertical.
    const manager = make();
    manager.settings.axis = "vertical";
    manager.writingMode = "horizontal-tb";
    manager.check();
    expect([manager.seen, manager.writingMode]).toEqual([["vertical-rl"], "horizontal-tb"]);
  });

  it.each([
    // A section before the shown one shrank by 46,000 px: the browser clamped the offset to the row's end (or its
    // start), so the shown text is kept in place from the offset seen before the clamp.
    ["rtl", -51_000, -19_000, -46_000, -5_000, []],
    ["ltr", 51_000, 19_000, -46_000, 5_000, []],
    // Not clamped: epub.js keeps it in place itself.
    ["rtl", -8_000, -8_000, 3_000, -8_000, [3_000]],
  ] as const)("in a %s row seen at %i, now at %i, a change of %i leaves it at %i", (dir, seen, now, delta, at, own) => {
    const manager = make(dir);
    manager.scrollLeft = seen;
    manager.container.scrollLeft = now;
    (manager as unknown as ViewManagerLike).counter!({ widthDelta: delta, heightDelta: 0 });
    expect(manager.container.scrollLeft).toBe(at);
    expect(manager.countered).toEqual(own);
  });

  it("follows the shift of a right-to-left row when a section before the shown ones is taken off", () => {
    const manager = make();
    manager.scrollLeft = manager.container.scrollLeft = -12_000;
    const erase = (manager as unknown as ViewManagerLike).erase!;
    erase.call(manager, { size: () => undefined, bounds: () => ({ width: 5_000 }) }, []);
    expect(manager.container.scrollLeft).toBe(-7_000);
    erase.call(manager, { size: () => undefined, bounds: () => ({ width: 5_000 }) });
    expect(manager.container.scrollLeft).toBe(-12_000);
  });
});

// A stand-in for epub.js's paginated manager as a turn forward uses it: its row of views, its clear (the row hidden,
// each view taken down and out of the stage at once), its layout of the stage (from the reading area's size as it
// stands) and its next, which clears the row, lays the stage out and appends the section after the last view's
// (shown from the hold when it is the one held ahead).
interface TurnView {
  section: { index: number; next(): TurnSection | undefined };
  element: HTMLElement;
  displayed: boolean;
  destroyed: boolean;
  sized: Array<[number, number]>;
  size(width: number, height: number): void;
  settings: Record<string, unknown>;
  contents: { document: Document };
  display(): Promise<unknown>;
  destroy(): void;
  show(): void;
  hide(): void;
  on(): void;
}
type TurnSection = TurnView["section"] & { document?: Document; load(): Promise<void> };

class TurningManager {
  isPaginated = true;
  layout = { name: "reflowable", width: 800, height: 600 };
  settings = { axis: "horizontal", direction: "ltr" };
  area = { width: 800, height: 600 };
  stage = {
    size: (width?: number, height?: number) => ({
      width: width ?? this.area.width,
      height: height ?? this.area.height,
    }),
  };
  _stageSize = { width: 800, height: 600 };
  viewSettings = { width: 800, height: 600 };
  container = document.body.appendChild(document.createElement("div"));
  request = undefined;
  spine: TurnSection[] = [0, 1, 2].map((index) => ({
    index,
    document: document.implementation.createHTMLDocument("s"),
    next: () => this.spine[index + 1],
    load: async () => undefined,
  }));
  views = {
    _views: [] as TurnView[],
    length: 0,
    all: () => this.views._views,
    last: () => this.views._views[this.views.length - 1],
    hide: () => this.views._views.forEach((view) => view.hide()),
    clear: () => {
      for (const view of this.views._views.splice(0)) {
        view.destroy();
        view.element.remove();
      }
      this.views.length = 0;
    },
  };

  createView(section: TurnSection): TurnView {
    const view: TurnView = {
      section,
      element: document.createElement("div"),
      displayed: false,
      destroyed: false,
      sized: [],
      size: (width, height) => void view.sized.push([width, height]),
      settings: {},
      contents: { document: document.implementation.createHTMLDocument("frame") },
      display: async () => ((view.displayed = true), view),
      destroy: () => void ((view.destroyed = true), (view.displayed = false)),
      show: () => void (view.element.style.visibility = "visible"),
      hide: () => void (view.element.style.visibility = "hidden"),
      on: () => undefined,
    };
    return view;
  }

  append(section: TurnSection): Promise<unknown> {
    const view = this.createView(section);
    this.views._views.push(view);
    this.views.length++;
    this.container.appendChild(view.element);
    return view.display();
  }

  clear(): void {
    this.views.hide();
    this.views.clear();
  }

  next(): Promise<unknown> | undefined {
    const next = this.views.last()?.section.next();
    if (!next) return undefined;
    this.clear();
    this.updateLayout();
    return this.append(next).then(() => this.views.all().forEach((view) => view.show()));
  }

  scrollTo(): void {}
  bounds(): unknown {
    return {};
  }
  updateLayout(): void {
    this._stageSize = this.stage.size();
    this.layout = { ...this.layout, ...this._stageSize };
  }
  resize(_width?: number, _height?: number): void {}
  onResized(): void {}
}

const Turning = viewManagerClass(TurningManager as unknown as ViewManagerClass);

describe("a turn into the section laid out ahead", () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // The opening shown and the section after it laid out ahead.
  const openingWithNextHeld = async () => {
    const manager = new Turning({}) as unknown as TurningManager & { ahead(): { prepare(s: unknown): Promise<void> } };
    await manager.append(manager.spine[0]!);
    const [opening] = manager.views.all();
    await manager.ahead().prepare(manager.spine[1]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { manager, opening, held: manager.container.lastElementChild };
  };

  it("shows the held view at once and takes the shown one down only after the next frame", async () => {
    const { manager, opening, held } = await openingWithNextHeld();
    expect(held).not.toBe(opening!.element);

    const turned = manager.next();
    // The row holds the held view alone from the turn on; the shown one is out of it and out of sight, not yet down.
    expect(manager.views.all().map((view) => view.section.index)).toEqual([1]);
    expect(manager.views.all()[0]!.element).toBe(held);
    expect(opening!.destroyed).toBe(false);
    expect(opening!.element.style.position).toBe("absolute");
    expect(opening!.element.style.visibility).toBe("hidden");
    await turned;
    expect(manager.views.all()[0]!.element.style.visibility).toBe("visible");
    await frame();
    expect(opening!.destroyed).toBe(true);
    expect(opening!.element.isConnected).toBe(false);

    // A turn into a section not held ahead clears the row as epub.js does.
    const shown = manager.views.all()[0]!;
    void manager.next();
    expect(shown.destroyed).toBe(true);
    expect(shown.element.isConnected).toBe(false);
  });

  // The page makes the turn at once when it only shows the held section: the shown one at its last page (epub.js's
  // own test: another page's width past the scroll offset no longer fits), pages read left to right.
  it.each([
    ["at the last page", 800, "ltr", false, true],
    ["with a page left in the section", 1600, "ltr", false, false],
    ["right to left", 800, "rtl", false, false],
    ["when the held section is to be loaded anew", 800, "ltr", true, false],
  ])("tells whether the turn shows the held section %s", async (_when, scrollWidth, direction, anew, shows) => {
    const { manager } = await openingWithNextHeld();
    manager.layout = { ...manager.layout, delta: 800 } as typeof manager.layout;
    manager.settings.direction = direction;
    Object.defineProperty(manager.container, "offsetWidth", { configurable: true, value: 800 });
    Object.defineProperty(manager.container, "scrollWidth", { configurable: true, value: scrollWidth });
    if (anew) sectionPictures.set(manager.spine[1]!.document!, { wantedRoom: true } as unknown as SectionPictures);
    expect((manager as unknown as { turnsIntoAhead(): boolean }).turnsIntoAhead()).toBe(shows);
    (manager as unknown as { dropAhead(): void }).dropAhead();
    expect((manager as unknown as { turnsIntoAhead(): boolean }).turnsIntoAhead()).toBe(false);
  });

  // A held section that showed a picture as ours for want of room beside the shown one is loaded anew: the shown
  // section is taken down at the turn, giving its pictures' share back before the new load judges its pictures.
  it("takes the shown view down at once when the held one is to be loaded anew", async () => {
    const { manager, opening, held } = await openingWithNextHeld();
    sectionPictures.set(manager.spine[1]!.document!, { wantedRoom: true } as unknown as SectionPictures);

    const turned = manager.next();
    expect(opening!.destroyed).toBe(true);
    expect(opening!.element.isConnected).toBe(false);
    await turned;
    expect(held?.isConnected).toBe(false);
    expect(manager.views.all().map((view) => view.section.index)).toEqual([1]);
    expect(manager.views.all()[0]!.element).not.toBe(held);
  });

  // The reading area's new size, not yet given by the page as the turn comes: read by epub.js's layout of the stage
  // for the appended section, it passed for the stage's own, and the resize that gives it then laid nothing out anew
  // (the held view stayed in the old columns).
  it("lays the held view out at a new size given after the turn", async () => {
    const manager = new Turning({}) as unknown as TurningManager & { ahead(): { prepare(s: unknown): Promise<void> } };
    await manager.append(manager.spine[0]!);
    await manager.ahead().prepare(manager.spine[1]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    manager.area = { width: 900, height: 600 };
    await manager.next();
    manager.resize(900, 600);
    expect(manager.views.all().map((view) => view.sized)).toEqual([[[900, 600]]]);
  });
});
