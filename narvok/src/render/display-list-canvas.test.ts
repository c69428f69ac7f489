// The display-list canvas painter over a recording 2D context: colour rules, text merging and fitting, opacity and
// state, images, gradients and font registration.
import { describe, expect, it, vi } from "vitest";
import type { DisplayOp, DisplayTextRun, PageDisplayList } from "../parsers/pdf-display";
import { applyColourRule, BrowserFixedPdfCanvasRenderer, DisplayListCanvasRenderer } from "./display-list-canvas";
import { BUILT_IN_THEMES } from "./styles";
import { displayListDocument, recordingContext, type Call } from "./fixed-fixture";

const night = BUILT_IN_THEMES.night.fixedPageVisualAppearance!;

const run = (text: string, extra: Partial<DisplayTextRun> = {}): DisplayTextRun => ({
  text,
  x: 0,
  y: 0,
  fontSize: 10,
  width: text.length * 6,
  fontName: "F1",
  fontFamily: "Serif",
  fontWeight: "normal",
  fontStyle: "normal",
  renderingMode: "fill",
  fillColor: [0, 0, 0],
  strokeColor: [0, 0, 0],
  ...extra,
});
const placed = (x: number, y: number, text: string, extra: Partial<DisplayTextRun> = {}): DisplayOp[] => [
  { type: "save" },
  { type: "transform", matrix: [1, 0, 0, 1, x, y] },
  { type: "text", run: run(text, extra) },
  { type: "restore" },
];

async function draw(
  ops: DisplayOp[],
  options: ConstructorParameters<typeof DisplayListCanvasRenderer>[0] = {},
  appearance?: typeof night,
) {
  const list: PageDisplayList = { pageIndex: 0, width: 100, height: 50, ops };
  const { doc } = displayListDocument([list]);
  const ctx = recordingContext();
  const result = await new DisplayListCanvasRenderer(options).renderPage({ document: doc }, ctx, {
    pageIndex: 0,
    scale: 2,
    visualAppearance: appearance,
  });
  return { result, calls: ctx.calls, ctx };
}
const named = (calls: Call[], name: string) => calls.filter((c) => c[0] === name);

describe("colour rules", () => {
  it.each([
    [[1, 1, 1], night.vector, "#111827"],
    [[0, 0, 0], night.vector, "#e5e7eb"],
    [[0.8, 0.1, 0.1], night.vector, "rgb(204 26 26)"],
    [[0.5, 0.5, 0.5], night.vector, "#e5e7eb"],
    [[0.2, 0.4, 0.9], night.text, "#e5e7eb"],
    [[1.5, -1, 0.5], undefined, "rgb(255 0 128)"],
    [[0, 0, 0], { strategy: "map-neutral" }, "rgb(0 0 0)"],
  ] as const)("%o under %o is %s", (color, rule, css) => {
    expect(applyColourRule([...color], rule)).toBe(css);
  });
});

describe("DisplayListCanvasRenderer", () => {
  it("sizes the canvas, clears it, fills the background and flips PDF space", async () => {
    const { result, calls, ctx } = await draw([], {}, night);
    expect(result).toEqual({ pageIndex: 0, width: 200, height: 100, ops: 0 });
    expect([ctx.canvas.width, ctx.canvas.height]).toEqual([200, 100]);
    expect(named(calls, "clearRect")).toEqual([["clearRect", 0, 0, 200, 100]]);
    expect(named(calls, "fillRect")).toEqual([["fillRect", 0, 0, 200, 100]]);
    expect(named(calls, "setTransform").at(-1)).toEqual(["setTransform", 2, 0, 0, -2, 0, 100]);
  });

  it("merges placed pieces of one line into one draw, and keeps a lower line apart", async () => {
    const joined = await draw([...placed(10, 20, "Hel"), ...placed(28, 20, "lo")]);
    expect(named(joined.calls, "fillText")).toEqual([["fillText", "Hello", 0, 0]]);
    const apart = await draw([...placed(10, 20, "Hel"), ...placed(28, 18, "lo")]);
    expect(named(apart.calls, "fillText").map((c) => c[1])).toEqual(["Hel", "lo"]);
  });

  it("stretches text to its width unless the factor is within 0.001", async () => {
    const near = await draw([{ type: "text", run: run("abcdefghijklmnop", { width: 96.05 }) }]);
    expect(named(near.calls, "scale")).toEqual([["scale", 1, -1]]);
    const wide = await draw([{ type: "text", run: run("ab", { width: 24 }) }]);
    expect(named(wide.calls, "scale")).toEqual([
      ["scale", 1, -1],
      ["scale", 2, 1],
    ]);
  });

  it("draws no invisible or clip-only text, and strokes stroked text under its opacity", async () => {
    const { calls } = await draw([
      { type: "text", run: run("hidden", { renderingMode: "invisible" }) },
      { type: "text", run: run("clip", { renderingMode: "clip" }) },
      { type: "strokeAlpha", alpha: 0.25 },
      { type: "text", run: run("outline", { renderingMode: "stroke", strokeColor: [1, 0, 0] }) },
    ]);
    expect(named(calls, "fillText")).toEqual([]);
    expect(named(calls, "strokeText")).toEqual([["strokeText", "outline", 0, 0]]);
    expect(calls).toContainEqual(["set:strokeStyle", "rgb(255 0 0)"]);
    expect(named(calls, "set:globalAlpha").map((c) => c[1])).toEqual([0.25, 1]);
  });

  it("resets to full opacity and normal blending on a restore without a save, keeping the page flip", async () => {
    const { calls } = await draw([
      { type: "fillAlpha", alpha: 0.5 },
      { type: "blendMode", mode: "hardLight" },
      { type: "restore" },
      { type: "path", segments: [{ type: "rect", x: 0, y: 0, width: 5, height: 5 }], paint: "fill" },
    ]);
    expect(named(calls, "restore")).toHaveLength(1);
    expect(calls).toContainEqual(["set:globalCompositeOperation", "hard-light"]);
    expect(named(calls, "set:globalCompositeOperation").at(-1)).toEqual([
      "set:globalCompositeOperation",
      "source-over",
    ]);
    expect(named(calls, "set:globalAlpha")).toEqual([]);
    expect(named(calls, "fill")).toEqual([["fill", "nonzero"]]);
  });

  it("paints paths with their rules and shadings, and shading ops over the page", async () => {
    const shading = {
      type: "axial" as const,
      coords: [0, 0, 10, 0],
      colorStops: [],
      startColor: [1, 1, 1] as [number, number, number],
      endColor: [0, 0, 0] as [number, number, number],
      extend: [false, false] as [boolean, boolean],
    };
    const { calls } = await draw(
      [
        {
          type: "path",
          segments: [
            { type: "moveTo", x: 0, y: 0 },
            { type: "curveTo", x1: 1, y1: 2, x2: 3, y2: 4, x3: 5, y3: 6 },
            { type: "closePath" },
          ],
          paint: "fillStrokeEvenOdd",
          fill: shading,
        },
        { type: "shading", shading },
      ],
      {},
      night,
    );
    expect(named(calls, "bezierCurveTo")).toEqual([["bezierCurveTo", 1, 2, 3, 4, 5, 6]]);
    expect(named(calls, "fill")).toEqual([["fill", "evenodd"]]);
    expect(named(calls, "stroke")).toHaveLength(1);
    expect(named(calls, "addColorStop")).toEqual([
      ["addColorStop", 0, "#111827"],
      ["addColorStop", 1, "#e5e7eb"],
      ["addColorStop", 0, "#111827"],
      ["addColorStop", 1, "#e5e7eb"],
    ]);
    expect(named(calls, "fillRect").at(-1)).toEqual(["fillRect", 0, 0, 100, 50]);
  });

  it("draws images flipped over the unit square, one surface per image object", async () => {
    const image = { name: "Im1", width: 1, height: 1, data: new Uint8ClampedArray([255, 0, 0, 255]) } as never;
    const createImageSurface = vi.fn(() => ({ surface: true }) as never);
    const renderer = new DisplayListCanvasRenderer({ createImageSurface });
    const list: PageDisplayList = {
      pageIndex: 0,
      width: 10,
      height: 10,
      ops: [
        { type: "image", image },
        { type: "image", image },
      ],
    };
    const ctx = recordingContext();
    await renderer.renderPage({ document: displayListDocument([list]).doc }, ctx, { pageIndex: 0 });
    await renderer.renderPage({ document: displayListDocument([list]).doc }, ctx, { pageIndex: 0 });
    expect(createImageSurface).toHaveBeenCalledTimes(1);
    expect(named(ctx.calls, "transform")).toContainEqual(["transform", 1, 0, 0, -1, 0, 1]);
    expect(named(ctx.calls, "drawImage")[0]).toEqual(["drawImage", { surface: true }, 0, 0, 1, 1]);
  });

  it("registers each embedded font once, and a failing loader never fails the page", async () => {
    const registerFonts = vi.fn(async () => {
      throw new Error("refused");
    });
    const fontSource = { id: "F1", family: "Embedded", data: new Uint8Array(4), format: "truetype" as const };
    const renderer = new DisplayListCanvasRenderer({ registerFonts });
    const list: PageDisplayList = {
      pageIndex: 0,
      width: 10,
      height: 10,
      ops: [
        { type: "text", run: run("a", { fontSource }) },
        { type: "text", run: run("b", { fontSource, y: 5 }) },
      ],
    };
    const { doc } = displayListDocument([list]);
    await renderer.renderPage({ document: doc }, recordingContext(), { pageIndex: 0 });
    await renderer.renderPage({ document: doc }, recordingContext(), { pageIndex: 0 });
    expect(registerFonts).toHaveBeenCalledTimes(1);
    expect(registerFonts).toHaveBeenCalledWith([fontSource]);
  });
});

describe("BrowserFixedPdfCanvasRenderer", () => {
  it("refuses other documents and canvases without a 2D context", async () => {
    const renderer = new BrowserFixedPdfCanvasRenderer();
    const canvas = { getContext: () => null, style: {} } as unknown as HTMLCanvasElement;
    await expect(renderer.renderPage({ format: "cbz" }, canvas, 0)).rejects.toThrow(
      "BrowserFixedPdfCanvasRenderer requires a PDF fixed document",
    );
    const { doc } = displayListDocument([{ pageIndex: 0, width: 10, height: 10, ops: [] }]);
    await expect(renderer.renderPage(doc, canvas, 0)).rejects.toThrow(
      "BrowserFixedPdfCanvasRenderer requires a 2D canvas context",
    );
  });

  it("draws at viewport scale × device pixel ratio and sets the CSS size", async () => {
    const ctx = recordingContext();
    const canvas = {
      getContext: () => ctx,
      style: {} as Record<string, string>,
      get width() {
        return ctx.canvas.width;
      },
      get height() {
        return ctx.canvas.height;
      },
    };
    const { doc } = displayListDocument([{ pageIndex: 0, width: 100, height: 50, ops: [] }]);
    const result = await new BrowserFixedPdfCanvasRenderer().renderPage(
      doc,
      canvas as unknown as HTMLCanvasElement,
      0,
      { scale: 1.5, devicePixelRatio: 2 },
    );
    expect(result).toMatchObject({
      cssWidth: 150,
      cssHeight: 75,
      pixelWidth: 300,
      pixelHeight: 150,
      scale: 1.5,
      devicePixelRatio: 2,
    });
    expect(canvas.style).toEqual({ width: "150px", height: "75px" });
  });
});
