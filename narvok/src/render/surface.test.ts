// @vitest-environment jsdom
// The surface pipeline's sequencing (stale renders, failing decorators) and what the compositor puts in the DOM.
import { describe, expect, it, vi } from "vitest";
import {
  BrowserPageCompositor,
  BrowserSurfaceHost,
  BrowserSurfacePipeline,
  type RenderSurface,
  type SurfaceLayer,
} from "./surface";

function layer(id: string, kind: string, extra: Partial<SurfaceLayer> = {}): SurfaceLayer {
  return { id, kind, contentKind: "dom", content: document.createElement("div"), ...extra };
}

function surface(id: string, extra: Partial<RenderSurface> = {}): RenderSurface {
  return {
    id,
    kind: "reflowable-page",
    width: 100,
    height: 200,
    scale: 1,
    location: { type: "reflowable", sectionIndex: 0 },
    layers: [layer("content", "content")],
    metadata: {},
    destroy: vi.fn(),
    ...extra,
  };
}

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

describe("BrowserSurfacePipeline", () => {
  it("composes only the newest of two overlapping renders and destroys the stale surface", async () => {
    const slow = deferred<RenderSurface>();
    const first = surface("first");
    const second = surface("second");
    const host = document.createElement("div");
    const pipeline = new BrowserSurfacePipeline<string>({
      contentRenderer: { id: "r", renderSurface: (ctx) => (ctx === "slow" ? slow.promise : second) },
      compositor: new BrowserPageCompositor({ host }),
    });
    const a = pipeline.render("slow");
    const b = await pipeline.render("fast");
    slow.resolve(first);
    expect(await a).toBeNull();
    expect(first.destroy).toHaveBeenCalledTimes(1);
    expect(b?.surface).toBe(second);
    expect(pipeline.getCurrentSurface()).toBe(second);
    expect(second.destroy).not.toHaveBeenCalled();
  });

  it("keeps the composed surface when a decorator fails, and destroys the new one", async () => {
    const host = document.createElement("div");
    let fail = false;
    const surfaces = [surface("old"), surface("new")];
    const pipeline = new BrowserSurfacePipeline<number>({
      contentRenderer: { id: "r", renderSurface: (i) => surfaces[i]! },
      compositor: new BrowserPageCompositor({ host }),
      createDecorators: () => [
        {
          id: "d",
          decorate: async (s) => {
            if (fail) throw new Error("decorator broke");
            return s;
          },
        },
      ],
    });
    await pipeline.render(0);
    fail = true;
    await expect(pipeline.render(1)).rejects.toThrow("decorator broke");
    expect(surfaces[1]!.destroy).toHaveBeenCalledTimes(1);
    expect(pipeline.getCurrentSurface()).toBe(surfaces[0]);
    expect(host.firstElementChild?.contains(surfaces[0]!.layers[0]!.content)).toBe(true);
  });

  it("hands decorators the marks it holds", async () => {
    const seen: string[][] = [];
    const pipeline = new BrowserSurfacePipeline<number>({
      contentRenderer: { id: "r", renderSurface: () => surface("s") },
      compositor: { compose: () => null },
      createDecorators: ({ getMarks }) => [{ id: "d", decorate: (s) => (seen.push(getMarks().map((m) => m.id)), s) }],
    });
    pipeline.setMark({ id: "a", kind: "highlight", location: { type: "text", sectionIndex: 0 } });
    pipeline.setMark({ id: "b", kind: "search", location: { type: "text", sectionIndex: 0 } });
    pipeline.clearMarks("search");
    await pipeline.render(0);
    expect(seen).toEqual([["a"]]);
  });
});

describe("BrowserPageCompositor", () => {
  it("frames a spread's pages at their positions with page paper, and leaves the frame bare", () => {
    const host = document.createElement("div");
    const compositor = new BrowserPageCompositor({ host, pageBackground: "#fafafa", pageShadow: "0 0 2px red" });
    const page = (pageIndex: number, height: number) =>
      surface(`p${pageIndex}`, { kind: "fixed-page", pageIndex, width: 50, height, scale: 2 });
    const spread = surface("spread", {
      kind: "spread",
      pageIndex: 3,
      width: 100,
      height: 80,
      scale: 2,
      layers: [],
      metadata: {
        pages: [
          { x: 0, y: 5, surface: page(3, 70) },
          { x: 50, y: 0, surface: page(4, 80) },
          { x: "bad", y: 0, surface: page(5, 80) },
        ],
      },
    });
    const { frame } = compositor.compose(spread);
    expect(frame.dataset).toMatchObject({ narvokPageSurface: "true", narvokSurfaceKind: "spread", pageIndex: "3" });
    expect(frame.style.background).toBe("transparent");
    expect(frame.style.width).toBe("200px");
    const pages = [...frame.querySelectorAll<HTMLElement>("[data-narvok-spread-page]")];
    expect(pages.map((p) => [p.dataset["pageIndex"], p.style.left, p.style.top, p.style.height])).toEqual([
      ["3", "0px", "10px", "140px"],
      ["4", "100px", "0px", "160px"],
    ]);
    for (const p of pages)
      expect([p.style.background, p.style.boxShadow]).toEqual(["rgb(250, 250, 250)", "0 0 2px red"]);
    compositor.applyStyles({ pageBackground: "#000000" });
    expect(pages[0]!.style.background).toBe("rgb(0, 0, 0)");
  });

  it("places layers by kind: raster at device size, others scaled, pointer events by kind", () => {
    const host = document.createElement("div");
    const compositor = new BrowserPageCompositor({ host });
    const canvas = layer("content", "content", { contentKind: "canvas" });
    const text = layer("text", "text", { selectable: false });
    canvas.content.style.transform = "";
    const page = surface("fixed", { kind: "fixed-page", width: 100, height: 50, scale: 1.5, layers: [canvas, text] });
    compositor.compose(page);
    expect([canvas.content.style.width, canvas.content.style.transform, canvas.content.style.pointerEvents]).toEqual([
      "150px",
      "",
      "none",
    ]);
    expect([text.content.style.width, text.content.style.transform, text.content.style.pointerEvents]).toEqual([
      "100px",
      "scale(1.5)",
      "auto",
    ]);
    expect([text.content.style.zIndex, text.content.style.userSelect]).toEqual(["10", "none"]);
    compositor.compose(surface("next"));
    expect(page.destroy).toHaveBeenCalledTimes(1);
  });

  it("builds the reflowable viewport and destroys the host without its compositor when asked", () => {
    const container = document.createElement("div");
    const host = new BrowserSurfaceHost({ container, kind: "reflowable", styles: { theme: "night" } });
    expect(host.scroller.dataset["narvokViewportScroller"]).toBe("true");
    expect(host.scroller.style.background).toBe("rgb(15, 23, 42)");
    expect(host.surfaceHost.style.position).toBe("absolute");
    host.setScrollExtentHeight(-5);
    expect(host.scrollExtent.style.height).toBe("0px");
    const destroy = vi.spyOn(host.compositor, "destroy");
    host.destroy({ compositor: false });
    expect(destroy).not.toHaveBeenCalled();
    expect(container.childElementCount).toBe(0);
  });
});
