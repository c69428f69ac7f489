// @vitest-environment jsdom
// The fixed content renderer: page and spread surfaces, painter choice and WebGPU fallback, the text layer and its
// provider, and the mark overlay.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PageDisplayList } from "../parsers/pdf-display";
import type { FixedPageRenderer } from "./display-list-canvas";
import {
  BrowserFixedContentRenderer,
  BrowserFixedMarkLayerDecorator,
  BrowserFixedPainterVisualRenderer,
  createFixedTextProvider,
} from "./fixed-content";
import { createFixedPageViewport } from "./fixed-geometry";
import { BrowserFixedCanvasPainter, BrowserFixedWebGpuPainter, type FixedPageContext } from "./fixed-painters";
import { normalizeReaderStyles } from "./styles";
import type { RenderSurface } from "./surface";
import { displayListDocument, recordingContext, recordingGpu } from "./fixed-fixture";

afterEach(() => {
  delete (navigator as { gpu?: unknown }).gpu;
  vi.restoreAllMocks();
});

const pageContext = (document: unknown, index = 0, styles = {}): FixedPageContext => {
  const page = { index, width: 100, height: 50 };
  return { document, page, scale: 2, viewport: createFixedPageViewport(page, { scale: 2 }), styles };
};

/** A CBZ-like document whose page images load (or not) as `loads` says. */
function imageDocument(loads: boolean) {
  return {
    kind: "fixed-document",
    format: "cbz",
    pageCount: 2,
    getPage: async (index: number) => ({ index, width: 100, height: 50 }),
    getPageImage: async (index: number) => ({
      pageIndex: index,
      width: 100,
      height: 50,
      src: `data:image/png;base64,${index}`,
      alt: `${index}.png`,
    }),
    loads,
  };
}

function stubCanvasAndImages(loads: boolean) {
  const ctx = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ctx as never);
  Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: async () => undefined });
  vi.spyOn(HTMLImageElement.prototype, "complete", "get").mockReturnValue(true);
  vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(loads ? 100 : 0);
  return ctx;
}

const pdfList: PageDisplayList = { pageIndex: 0, width: 100, height: 50, ops: [] };
const fakePageRenderer = (): FixedPageRenderer & { calls: unknown[] } => {
  const calls: unknown[] = [];
  return {
    calls,
    renderPage: async (_doc, _canvas, pageIndex, options) => {
      calls.push([pageIndex, options]);
      return {
        pageIndex,
        cssWidth: 200,
        cssHeight: 100,
        pixelWidth: 200,
        pixelHeight: 100,
        scale: 2,
        devicePixelRatio: 1,
      };
    },
  };
};

describe("page surfaces", () => {
  it("draws a comic page from its image under a transparent text layer", async () => {
    const ctx = stubCanvasAndImages(true);
    const renderer = new BrowserFixedContentRenderer();
    const painters = (renderer.visualRenderers[0] as BrowserFixedPainterVisualRenderer).painters;
    expect(painters.map((p) => p.id)).toEqual(["browser-fixed-canvas-painter"]);
    const surface = await renderer.renderSurface(pageContext(imageDocument(true), 1));
    expect(surface).toMatchObject({
      id: "cbz:1",
      kind: "image-page",
      location: { type: "image", pageIndex: 1 },
      width: 100,
      scale: 2,
    });
    expect(surface.layers.map((l) => [l.id, l.contentKind])).toEqual([
      ["content", "canvas"],
      ["text", "dom"],
    ]);
    const canvas = surface.layers[0]!.content as HTMLCanvasElement;
    expect(canvas.dataset).toMatchObject({
      narvokFixedImage: "true",
      narvokFixedPainterBackend: "canvas2d",
      narvokFixedPainterId: "browser-fixed-canvas-painter",
    });
    expect([canvas.width, canvas.height]).toEqual([200, 100]);
    expect(ctx.calls.filter((c) => c[0] === "drawImage").map((c) => c.slice(2))).toEqual([[0, 0, 100, 50]]);
    expect(surface.layers[1]!.content.style.color).toBe("transparent");
    expect(surface.metadata).toMatchObject({
      visualRendered: true,
      paint: { id: "browser-fixed-canvas-painter", backend: "canvas2d" },
    });
  });

  it("shows the text layer in the text colour when the page image does not load", async () => {
    stubCanvasAndImages(false);
    const surface = await new BrowserFixedContentRenderer().renderSurface(pageContext(imageDocument(false)));
    expect(surface.layers.map((l) => l.id)).toEqual(["text"]);
    expect(surface.layers[0]!.content.style.color).toBe("rgb(17, 17, 17)");
    expect(surface.metadata["visualRendered"]).toBe(false);
  });

  it("renders a spread's pages in parallel at their places, with one union text provider", async () => {
    const doc = {
      ...imageDocument(true),
      getPageText: async (i: number) => ({
        pageIndex: i,
        width: 100,
        height: 50,
        text: `page ${i}`,
        runs: [{ text: `page ${i}`, transform: [10, 0, 0, 10, 5, 20] }],
      }),
    };
    stubCanvasAndImages(true);
    const renderer = new BrowserFixedContentRenderer();
    const surface = await renderer.renderSurface({
      document: doc,
      styles: {},
      pages: [
        { context: pageContext(doc, 0), x: 0, y: 0 },
        { context: pageContext(doc, 1), x: 100, y: 0 },
      ],
      width: 200,
      height: 50,
      scale: 2,
    });
    expect(surface).toMatchObject({ id: "cbz:spread:0-1", kind: "spread", pageIndex: 0, layers: [] });
    const hits = await surface.textProvider!.search("page");
    expect(hits.map((h) => h.chunk.id)).toEqual(["cbz:0:text:0", "cbz:1:text:0"]);
    const destroy = vi.fn();
    (surface.metadata["pages"] as { surface: RenderSurface }[])[1]!.surface.destroy = destroy;
    surface.destroy!();
    expect(destroy).toHaveBeenCalledTimes(1);
  });
});

describe("painters", () => {
  it("on a platform without WebGPU, the webgpu option leaves PDF pages to the canvas painter", async () => {
    const pageRenderer = fakePageRenderer();
    const { doc } = displayListDocument([pdfList]);
    const visual = new BrowserFixedPainterVisualRenderer({ fixedPainter: "webgpu", fixedPageRenderer: pageRenderer });
    expect(visual.painters.map((p) => [p.id, p.match(doc)])).toEqual([
      ["browser-fixed-webgpu-painter", 0],
      ["browser-fixed-canvas-painter", true],
    ]);
    const layer = await visual.renderLayer(pageContext(doc));
    expect(layer?.paint).toMatchObject({ id: "browser-fixed-canvas-painter", backend: "canvas2d" });
    expect(pageRenderer.calls).toEqual([
      [0, { scale: 2, devicePixelRatio: 1, intent: "display", textLayer: false, visualAppearance: undefined }],
    ]);
  });

  it("scores 20 for PDF and 10 for image pages where the navigator has a GPU", () => {
    (navigator as { gpu?: unknown }).gpu = recordingGpu().gpu;
    const painter = new BrowserFixedWebGpuPainter();
    expect([
      painter.match(displayListDocument([pdfList]).doc),
      painter.match(imageDocument(true)),
      painter.match({}),
    ]).toEqual([20, 10, 0]);
  });

  it.each([
    [
      "a shading",
      {},
      [
        {
          type: "shading",
          shading: {
            type: "axial",
            coords: [0, 0, 1, 1],
            colorStops: [],
            startColor: [0, 0, 0],
            endColor: [1, 1, 1],
            extend: [false, false],
          },
        },
      ],
      "shading",
    ],
    [
      "the night theme",
      normalizeReaderStyles({ theme: "night" }),
      [],
      "fixed page visual appearance is rendered by the canvas painter",
    ],
  ])("falls back to the canvas painter for %s", async (_name, styles, ops, reason) => {
    const gpu = recordingGpu();
    (navigator as { gpu?: unknown }).gpu = gpu.gpu;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(((kind: string) =>
      kind === "webgpu" ? gpu.canvas().getContext("webgpu") : null) as never);
    const { doc } = displayListDocument([{ ...pdfList, ops: ops as PageDisplayList["ops"] }]);
    const pageRenderer = fakePageRenderer();
    const painter = new BrowserFixedWebGpuPainter({ fixedPageRenderer: pageRenderer });
    const result = await painter.paint(pageContext(doc, 0, styles));
    expect(result?.paint).toMatchObject({
      id: "browser-fixed-canvas-painter",
      fallbackFrom: "webgpu",
      fallbackReason: reason,
      pageIndex: 0,
    });
    expect(pageRenderer.calls).toHaveLength(1);
  });

  it("draws a supported PDF page on the GPU with its statistics on the canvas", async () => {
    const gpu = recordingGpu();
    (navigator as { gpu?: unknown }).gpu = gpu.gpu;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(((kind: string) =>
      kind === "webgpu" ? gpu.canvas().getContext("webgpu") : null) as never);
    const { doc } = displayListDocument([
      {
        ...pdfList,
        ops: [{ type: "path", segments: [{ type: "rect", x: 0, y: 0, width: 5, height: 5 }], paint: "fill" }],
      },
    ]);
    const visual = new BrowserFixedPainterVisualRenderer({ fixedPainter: "webgpu" });
    const layer = await visual.renderLayer(pageContext(doc));
    expect(layer).toMatchObject({
      contentKind: "texture",
      paint: { id: "browser-fixed-webgpu-painter", webGpu: { cacheHit: false } },
    });
    expect((layer!.content as HTMLCanvasElement).dataset).toMatchObject({
      narvokFixedWebgpuPdf: "true",
      narvokFixedWebgpuDrawCalls: "1",
      narvokFixedWebgpuPaths: "1",
    });
    visual.destroy();
  });

  it("a failing painter falls through to the next one; the canvas painter removes its canvas", async () => {
    const failing = { ...fakePageRenderer(), renderPage: async () => Promise.reject(new Error("boom")) };
    const painter = new BrowserFixedCanvasPainter({ fixedPageRenderer: failing });
    expect(await painter.paint(pageContext(displayListDocument([pdfList]).doc))).toBeNull();
    expect(document.querySelectorAll("canvas")).toHaveLength(0);
  });
});

describe("text layer and provider", () => {
  it("places runs over the glyphs, stretched to their widths, in the selection colours", async () => {
    stubCanvasAndImages(true);
    const doc = {
      ...imageDocument(true),
      getPageImage: undefined,
      format: "pdf-like",
      getPageText: async () => ({
        pageIndex: 0,
        width: 100,
        height: 50,
        text: "Hi",
        runs: [{ text: "Hi", transform: [12, 0, 0, 12, 5, 20], width: 30, fontFamily: "Serif" }],
      }),
    };
    const surface = await new BrowserFixedContentRenderer({ fixedPainters: [] }).renderSurface(
      pageContext(doc, 0, { selectionBackground: "red" }),
    );
    expect(surface.kind).toBe("fixed-page");
    const layer = surface.layers[0]!.content;
    expect(layer.style.getPropertyValue("--narvok-fixed-selection-background")).toBe("red");
    const span = layer.querySelector("span")!;
    expect([span.textContent, span.style.left, span.style.fontSize, span.style.fontFamily]).toEqual([
      "Hi",
      "5px",
      "12px",
      "Serif",
    ]);
    expect(parseFloat(span.style.top)).toBeCloseTo(20 - 12 * 0.8);
    // Measured in its font (6 units a character here), the run is stretched to its width.
    expect(span.style.transform).toBe("scaleX(2.5)");
  });

  it("gives chunks page rectangles and answers only ranges that touch the page", async () => {
    const provider = createFixedTextProvider(
      {
        pageIndex: 3,
        width: 100,
        height: 50,
        text: "",
        runs: [
          { text: "abcd", transform: [10, 0, 0, 10, 5, 20] },
          { text: "", transform: [1, 0, 0, 1, 0, 0] },
        ],
      },
      "pdf",
    );
    const [chunk] = await provider.getText();
    expect(chunk).toEqual({
      id: "pdf:3:text:0",
      text: "abcd",
      location: { type: "fixed", format: "pdf", pageIndex: 3, rect: { x: 5, y: 10, width: 20, height: 10 } },
      rects: [{ x: 5, y: 10, width: 20, height: 10 }],
    });
    expect(await provider.getText({ start: { type: "fixed", format: "pdf", pageIndex: 3 } })).toHaveLength(1);
    expect(await provider.getText({ start: { type: "fixed", format: "cbz", pageIndex: 3 } })).toHaveLength(0);
    expect(await provider.getText({ start: { type: "fixed", format: "pdf", pageIndex: 4 } })).toHaveLength(0);
  });
});

describe("BrowserFixedMarkLayerDecorator", () => {
  const surface = (format: string, location: RenderSurface["location"]): RenderSurface => ({
    id: `${format}:2`,
    kind: "fixed-page",
    pageIndex: 2,
    width: 100,
    height: 50,
    scale: 1,
    location,
    layers: [],
    metadata: {},
    destroy: vi.fn(),
  });
  const rect = { x: 1, y: 2, width: 3, height: 4 };

  it("adds a layer for marks of this page, none for another format, and shifts spread pages", () => {
    const marks = [
      {
        id: "a",
        kind: "searchHit",
        location: { type: "fixed" as const, format: "pdf", pageIndex: 2, rect },
        data: { color: "blue" },
      },
      { id: "b", location: { type: "fixed" as const, format: "cbz", pageIndex: 2, rect } },
    ];
    const decorator = new BrowserFixedMarkLayerDecorator({ getMarks: () => marks });
    const page = surface("pdf", { type: "fixed", format: "pdf", pageIndex: 2 });
    const decorated = decorator.decorate(page);
    const layer = decorated.layers.at(-1)!;
    expect([layer.id, layer.zIndex, layer.pointerEvents]).toEqual(["annotation", 20, "none"]);
    const el = layer.content.querySelector<HTMLElement>("[data-narvok-annotation]")!;
    expect(layer.content.children).toHaveLength(1);
    expect(el.dataset).toMatchObject({ markId: "a", markKind: "searchHit", markColor: "blue" });
    expect(el.className).toBe("narvok-mark-search-hit");
    expect([el.style.left, el.style.background]).toEqual(["1px", "blue"]);
    decorated.destroy!();
    expect(page.destroy).toHaveBeenCalledTimes(1);

    const other = new BrowserFixedMarkLayerDecorator({ getMarks: () => [marks[1]!] });
    expect(other.decorate(page)).toBe(page);

    const spread: RenderSurface = {
      ...page,
      id: "pdf:spread:1-2",
      kind: "spread",
      layers: [],
      metadata: {
        pages: [
          { x: 0, y: 0, surface: surface("pdf", { type: "fixed", format: "pdf", pageIndex: 1 }) },
          { x: 100, y: 5, surface: page },
        ],
      },
    };
    const shifted = decorator.decorate(spread).layers[0]!.content.querySelector<HTMLElement>("[data-mark-id]")!;
    expect([shifted.style.left, shifted.style.top]).toEqual(["101px", "7px"]);
  });
});
