// The WebGPU display-list renderer without a GPU: ear clipping, the built commands, the cache and its keys, the
// refusal of unsupported pages, and the command stream one page sends to a recording device.
import { describe, expect, it } from "vitest";
import type { DisplayOp, PageDisplayList } from "../parsers/pdf-display";
import { GlyphAtlas, triangulate, type Point } from "./webgpu-geometry";
import { WebGpuDisplayListRenderer } from "./webgpu-renderer";
import { displayListDocument, fakeAtlasContext, recordingGpu } from "./fixed-fixture";
import { requestWebGpuDevice } from "./webgpu-device";

const area = (t: Point[]) =>
  Math.abs((t[1]![0] - t[0]![0]) * (t[2]![1] - t[0]![1]) - (t[2]![0] - t[0]![0]) * (t[1]![1] - t[0]![1])) / 2;

const rect = (x: number, y: number, w = 5, h = 5): DisplayOp => ({
  type: "path",
  segments: [{ type: "rect", x, y, width: w, height: h }],
  paint: "fill",
});
const textOp: DisplayOp = {
  type: "text",
  run: {
    text: "Hi there",
    x: 10,
    y: 40,
    fontSize: 10,
    width: 0,
    fontName: "F1",
    fontFamily: "sans-serif",
    fontWeight: "normal",
    fontStyle: "normal",
    renderingMode: "fill",
    fillColor: [0, 0, 0],
    strokeColor: [0, 0, 0],
  },
};

async function setUp(ops: DisplayOp[], options: ConstructorParameters<typeof WebGpuDisplayListRenderer>[0] = {}) {
  const gpu = recordingGpu();
  const atlas = fakeAtlasContext();
  const list: PageDisplayList = { pageIndex: 0, width: 100, height: 50, ops };
  const { doc, requests } = displayListDocument([list]);
  const renderer = new WebGpuDisplayListRenderer({
    requestDevice: () => requestWebGpuDevice(gpu.gpu),
    createAtlas: (size) => new GlyphAtlas(size, atlas.create),
    registerFonts: () => undefined,
    ...options,
  });
  return { gpu, renderer, doc, requests, atlas };
}

describe("geometry", () => {
  it("cuts a concave L into 4 triangles that cover exactly the L", () => {
    const l: Point[] = [
      [0, 0],
      [2, 0],
      [2, 1],
      [1, 1],
      [1, 2],
      [0, 2],
    ];
    const triangles = triangulate(l);
    expect(triangles).toHaveLength(4);
    expect(triangles.reduce((sum, t) => sum + area(t), 0)).toBeCloseTo(3);
    expect(triangulate([...l].reverse()).reduce((sum, t) => sum + area(t), 0)).toBeCloseTo(3);
    expect(
      triangulate([
        [0, 0],
        [1, 1],
        [1, 1 + 1e-9],
      ]),
    ).toEqual([]);
  });

  it("packs glyphs into rows, never re-adds one, and reports a full atlas as invisible", () => {
    const atlas = new GlyphAtlas(32, fakeAtlasContext().create);
    const a = atlas.glyph("10px x", "a", 10);
    expect(a).toMatchObject({ visible: true, advance: 6, left: -2, right: 8, ascent: 9, descent: 4 });
    expect(a.uv).toEqual([
      [1 / 32, 14 / 32],
      [11 / 32, 14 / 32],
      [11 / 32, 1 / 32],
      [1 / 32, 1 / 32],
    ]);
    expect(atlas.glyph("10px x", "a", 10)).toBe(a);
    expect(atlas.glyph("10px x", " ", 10).visible).toBe(false);
    const more = ["b", "c", "d", "e"].map((c) => atlas.glyph("10px x", c, 10).visible);
    expect(more).toEqual([true, true, true, false]);
    expect(atlas.version).toBe(4);
  });
});

describe("WebGpuDisplayListRenderer", () => {
  it("draws ten rectangles and a line of text as two commands and caches the page", async () => {
    const ops = [...Array.from({ length: 10 }, (_, i) => rect(i * 8, 0)), textOp];
    const { renderer, doc, gpu } = await setUp(ops);
    const canvas = gpu.canvas();
    const first = await renderer.renderPage({ document: doc }, canvas, { pageIndex: 0, scale: 2 });
    expect(first).toMatchObject({
      drawCalls: 2,
      paths: 10,
      glyphs: 7,
      unsupportedOps: 0,
      cacheHit: false,
      width: 200,
      height: 100,
    });
    const passes = gpu.log.filter((c) => c[0].endsWith(".beginRenderPass"));
    expect(passes).toHaveLength(1);
    const draws = gpu.log.filter((c) => c[0].endsWith(".draw")).map((c) => c[1]);
    expect(draws).toEqual([60, 42]);
    const pipelines = gpu.log.filter((c) => c[0] === "device.createRenderPipeline").length;
    expect(pipelines).toBe(2);
    const second = await renderer.renderPage({ document: doc }, canvas, { pageIndex: 0, scale: 2 });
    expect(second.cacheHit).toBe(true);
    expect(renderer.cachedPageCount).toBe(1);
  });

  it("keys pages by scale to four decimals and the oversample", async () => {
    const { renderer, doc, requests, gpu } = await setUp([rect(0, 0)]);
    expect(renderer.cacheKey(doc, 0, 1.50001)).toBe("1:0:1.5000:2");
    await renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0, scale: 1.5 });
    const again = await renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0, scale: 1.50001 });
    expect(again.cacheHit).toBe(true);
    expect(requests).toEqual([0]);
  });

  it("builds a page requested twice at once only once", async () => {
    const { renderer, doc, requests, gpu } = await setUp([rect(0, 0)]);
    const [a, b] = await Promise.all([
      renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0 }),
      renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0 }),
    ]);
    expect(requests).toEqual([0]);
    expect([a.cacheHit, b.cacheHit]).toEqual([false, true]);
  });

  it("refuses a page with a shading and two blended paths, naming the reasons", async () => {
    const ops: DisplayOp[] = [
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
      { type: "blendMode", mode: "multiply" },
      rect(0, 0),
      rect(10, 0),
    ];
    const { renderer, doc, gpu } = await setUp(ops);
    const error = await renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0 }).catch((e: unknown) => e);
    expect(error).toMatchObject({
      name: "WebGpuUnsupportedError",
      message: "WebGPU PDF renderer does not support 3 drawing op(s) on this page: path blendMode:multiply x2, shading",
      unsupportedOps: 3,
      unsupportedReasons: ["path blendMode:multiply x2", "shading"],
    });
    const lenient = await setUp(ops, { fallbackOnUnsupported: false });
    const drawn = await lenient.renderer.renderPage({ document: lenient.doc }, lenient.gpu.canvas(), { pageIndex: 0 });
    expect([drawn.unsupportedOps, drawn.drawCalls, lenient.renderer.cachedPageCount]).toEqual([3, 0, 0]);
  });

  it("masks a fill clipped by a triangle with the stencil, and scissors a rectangular clip", async () => {
    const ops: DisplayOp[] = [
      { type: "save" },
      {
        type: "clip",
        rule: "nonzero",
        segments: [
          { type: "moveTo", x: 0, y: 0 },
          { type: "lineTo", x: 50, y: 0 },
          { type: "lineTo", x: 0, y: 50 },
          { type: "closePath" },
        ],
      },
      rect(0, 0, 100, 50),
      { type: "restore" },
      { type: "clip", rule: "nonzero", segments: [{ type: "rect", x: 10, y: 10, width: 20, height: 20 }] },
      rect(0, 0, 100, 50),
    ];
    const { renderer, doc, gpu } = await setUp(ops);
    const result = await renderer.renderPage({ document: doc }, gpu.canvas(), { pageIndex: 0, scale: 1 });
    expect(result.drawCalls).toBe(2);
    const stream = gpu.log
      .filter((c) => /\.(setStencilReference|setScissorRect|draw|end)$/.test(c[0]) || c[0] === "device.createTexture")
      .map((c) => [c[0].split(".")[1], ...c.slice(1).filter((v) => typeof v === "number")]);
    expect(stream).toEqual([
      ["createTexture"],
      ["setScissorRect", 0, 0, 50, 50],
      ["setStencilReference", 0],
      ["draw", 3],
      ["setStencilReference", 1],
      ["draw", 6],
      ["end"],
      ["setScissorRect", 10, 20, 20, 20],
      ["draw", 6],
      ["end"],
    ]);
    const pipelineNames = gpu.log
      .filter((c) => c[0] === "device.createRenderPipeline")
      .map((c) => (c[1] as { depthStencil?: unknown }).depthStencil !== undefined);
    expect(pipelineNames).toEqual([true, true, false]);
  });

  it("fails without a device and prewarms nothing then", async () => {
    const renderer = new WebGpuDisplayListRenderer({ requestDevice: async () => null });
    const { doc } = displayListDocument([{ pageIndex: 0, width: 1, height: 1, ops: [] }]);
    await expect(renderer.renderPage({ document: doc }, {}, { pageIndex: 0 })).rejects.toThrow("WebGPU is unavailable");
    expect((await renderer.prewarmPage({ document: doc }, { pageIndex: 0 })).prepared).toBe(false);
    expect(await requestWebGpuDevice(undefined)).toBeNull();
    expect(
      await requestWebGpuDevice({
        requestAdapter: async () => {
          throw new Error("no");
        },
      }),
    ).toBeNull();
  });
});
