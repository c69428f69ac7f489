import { describe, expect, it } from "vitest";
import { type ViewManagerLike, viewManagerClass } from "./epubViewManager";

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
// and the offset its check reads, counted from the start as epub.js counts it for horizontal text alone.
class RowManager extends FakeManager {
  settings = { axis: "horizontal", direction: "rtl" };
  writingMode: string | undefined = "vertical-rl";
  rowModes: string[] = ["vertical-rl"];
  override views = { all: () => this.rowModes.map((writingMode) => ({ size: () => undefined, writingMode })) };
  axes: string[] = [];
  seen: Array<string | undefined> = [];

  updateAxis(axis: string): void {
    this.axes.push(axis);
  }

  check(): unknown {
    this.seen.push(this.writingMode);
    return undefined;
  }
}

describe("a row of vertical sections in scrolled flow", () => {
  const make = (direction = "rtl") => {
    const Row = viewManagerClass(RowManager as unknown as new (options: unknown) => ViewManagerLike);
    const manager = new Row({ paginated: false, name: "reflowable" }) as unknown as RowManager;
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
});
