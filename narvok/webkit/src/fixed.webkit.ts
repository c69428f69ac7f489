// The fixed renderer and the display-list canvas painter in the real web view: a generated PDF page drawn by the
// canvas painter and checked by its pixels, and a generated comic shown as a spread, turned, and kept as a
// screenshot.
import { expect } from "chai";
import {
  BrowserFixedPdfCanvasRenderer,
  createBrowserFixedRenderer,
  type BrowserFixedRenderer,
  type FixedReaderLocation,
} from "narvok";
import { HELVETICA, onePage } from "../../src/parsers/pdf-fixture";
import { writeZip } from "../../src/parsers/zip-fixture";
import { openFile } from "./books";
import { frames, log, screenshot, sleep, test } from "./harness";
import { stage } from "./renderer.webkit";

type Rgba = [number, number, number, number];
const pixel = (canvas: HTMLCanvasElement, x: number, y: number): Rgba =>
  [...canvas.getContext("2d")!.getImageData(x, y, 1, 1).data] as Rgba;
const near = (a: Rgba, b: Rgba, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]!) <= tolerance);

/** A 200 × 100 page: a red rectangle, a 2 × 2 green image and blue text. */
function pdfBytes(): Uint8Array {
  const content = [
    "1 0 0 rg 10 10 60 30 re f",
    "q 40 0 0 40 120 50 cm /Im Do Q",
    "BT 0 0 1 rg /F1 30 Tf 10 60 Td (HHH) Tj ET",
  ].join("\n");
  const green = String.fromCharCode(0, 200, 0).repeat(4);
  return onePage(content, "/Font << /F1 7 0 R >> /XObject << /Im 9 0 R >>", "", (b) => {
    b.set(7, HELVETICA);
    b.set(
      9,
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
      green,
    );
  });
}

test("canvas painter: a PDF page of text, image and path checked by its pixels", async () => {
  const book = await openFile(pdfBytes(), "page.pdf");
  const canvas = document.createElement("canvas");
  const result = await new BrowserFixedPdfCanvasRenderer().renderPage(book.fixedDocument, canvas, 0, {
    scale: 2,
    devicePixelRatio: 1,
  });
  expect([result.pixelWidth, result.pixelHeight, canvas.style.width]).to.deep.equal([400, 200, "400px"]);
  expect(near(pixel(canvas, 80, 150), [255, 0, 0, 255]), "red rectangle").to.equal(true);
  expect(near(pixel(canvas, 280, 60), [0, 200, 0, 255]), "green image").to.equal(true);
  expect(pixel(canvas, 390, 190)[3], "transparent outside").to.equal(0);
  const text = canvas.getContext("2d")!.getImageData(20, 40, 180, 50).data;
  let blue = 0;
  for (let i = 0; i < text.length; i += 4) if (text[i + 2]! > 200 && text[i]! < 60 && text[i + 3]! > 200) blue++;
  expect(blue, "blue glyph pixels").to.be.greaterThan(200);
});

const COLOURS = ["#d62828", "#f77f00", "#2a9d8f", "#264653", "#6a4c93", "#8ac926"];

export async function pagePng(i: number): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  canvas.width = 300;
  canvas.height = 420;
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = COLOURS[i % COLOURS.length]!;
  ctx.fillRect(0, 0, 300, 420);
  ctx.fillStyle = "#ffffff";
  ctx.font = "bold 120px sans-serif";
  ctx.textAlign = "center";
  ctx.fillText(String(i + 1), 150, 260);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
  return new Uint8Array(await blob.arrayBuffer());
}

async function comic(pages: number) {
  const members = await Promise.all(
    Array.from({ length: pages }, async (_, i) => ({ name: `${i + 1}.png`, data: await pagePng(i) })),
  );
  return openFile(writeZip(members), "comic.cbz");
}

/** The colour painted near the top-left corner of each shown page's canvas. */
function shownColours(renderer: BrowserFixedRenderer): Rgba[] {
  const canvases = [...renderer.scroller.querySelectorAll<HTMLCanvasElement>("canvas[data-narvok-fixed-image]")];
  return canvases.map((c) => pixel(c, 10, 10));
}
const hex = (css: string): Rgba => [1, 3, 5].map((i) => parseInt(css.slice(i, i + 2), 16)).concat(255) as Rgba;

test("fixed renderer: a CBZ spread painted by the engine, turned a spread at a time", async () => {
  const book = await comic(6);
  const renderer = createBrowserFixedRenderer({ container: stage(1200, 800), maxColumnCount: 2, devicePixelRatio: 1 });
  const seen: FixedReaderLocation[] = [];
  renderer.on("relocate", (l) => seen.push(l as FixedReaderLocation));
  await renderer.open(book);
  await frames();
  expect(renderer.getCurrentSurface()?.id).to.equal("cbz:spread:0-1");
  const colours = shownColours(renderer);
  expect(colours).to.have.length(2);
  expect(near(colours[0]!, hex(COLOURS[0]!)) && near(colours[1]!, hex(COLOURS[1]!)), JSON.stringify(colours)).to.equal(
    true,
  );
  const frame = renderer.scroller.querySelector<HTMLElement>("[data-narvok-page-surface]")!.getBoundingClientRect();
  expect(Math.round(frame.height), "fitted inside the 32 px margin").to.equal(736);
  await screenshot("fixed-cbz-spread");
  const start = performance.now();
  await renderer.next();
  await frames();
  const turnMs = performance.now() - start;
  expect(renderer.getCurrentSurface()?.id).to.equal("cbz:spread:2-3");
  const turned = shownColours(renderer);
  expect(near(turned[0]!, hex(COLOURS[2]!)), JSON.stringify(turned)).to.equal(true);
  expect(seen.map((l) => `${l.index}:${l.reason}`)).to.deep.equal(["0:open", "2:page"]);
  await sleep(300);
  await screenshot("fixed-cbz-spread-turned");
  log(`[narvok:fixed] spread turn with two decoded pages: ${turnMs.toFixed(1)} ms`);
  renderer.destroy();
});

test("WebGPU painter: chosen only with a GPU adapter, else the canvas painter draws without an error", async () => {
  const gpu = (navigator as unknown as { gpu?: { requestAdapter(): Promise<unknown> } }).gpu;
  const adapter = gpu ? await gpu.requestAdapter().catch(() => null) : null;
  log(`[narvok:fixed] navigator.gpu ${gpu ? "present" : "absent"}, adapter ${adapter ? "present" : "absent"}`);
  const book = await openFile(pdfBytes(), "page.pdf");
  const renderer = createBrowserFixedRenderer({
    container: stage(600, 400),
    fixedPainter: "webgpu",
    devicePixelRatio: 1,
  });
  await renderer.open(book);
  const paint = renderer.getCurrentSurface()?.metadata["paint"] as { id: string; fallbackFrom?: string } | undefined;
  expect(paint?.id).to.equal(adapter ? "browser-fixed-webgpu-painter" : "browser-fixed-canvas-painter");
  renderer.destroy();
});
