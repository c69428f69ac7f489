import { describe, expect, it } from "vitest";
import { type ViewManagerLike, viewManagerClass } from "./epubViewManager";

// A stand-in for epub.js's manager: its own resize empties the stage, as epub.js's does.
class FakeManager implements ViewManagerLike {
  isPaginated: boolean;
  layout: { name: string; width: number; height: number };
  stage = { size: (width?: number, height?: number) => ({ width: width ?? 800, height: height ?? 600 }) };
  sized: Array<[number, number]> = [];
  views = { all: () => [{ size: (width: number, height: number) => this.sized.push([width, height]) }] };
  viewSettings = { width: 800, height: 600 };
  _stageSize: { width: number; height: number } | undefined = { width: 800, height: 600 };
  emptied = 0;
  laidOut = 0;

  constructor(options: unknown) {
    const { paginated, name } = options as { paginated: boolean; name: string };
    this.isPaginated = paginated;
    this.layout = { name, width: 800, height: 600 };
  }

  bounds(): unknown {
    return {};
  }

  updateLayout(): void {
    this.laidOut++;
    this.layout = { ...this.layout, width: this._stageSize!.width, height: this._stageSize!.height };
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
    { flow: "paginated", paginated: true, name: "reflowable", inPlace: true },
    { flow: "scrolled", paginated: false, name: "reflowable", inPlace: true },
    { flow: "fixed layout", paginated: true, name: "pre-paginated", inPlace: false },
  ])("$flow: lays the shown sections out in place: $inPlace", ({ paginated, name, inPlace }) => {
    const manager = new Manager({ paginated, name }) as unknown as FakeManager;
    manager.resize(1000, 700);
    expect(manager.emptied).toBe(inPlace ? 0 : 1);
    expect(manager.laidOut).toBe(inPlace ? 1 : 0);
    expect(manager.sized).toEqual(inPlace ? [[1000, 700]] : []);
  });

  it("does nothing for the size it has, and leaves the window's resizes to the page", () => {
    const manager = new Manager({ paginated: true, name: "reflowable" }) as unknown as FakeManager;
    manager.resize(800, 600);
    manager.onResized();
    expect([manager.emptied, manager.laidOut, manager.sized.length]).toEqual([0, 0, 0]);
  });
});
