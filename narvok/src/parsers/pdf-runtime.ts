// The web view's PDF runtime: Flate through the platform's "deflate" decompression stream (read under the caller's
// byte cap) and JPEG images through image bitmaps drawn on a canvas.
import type { DecodedImage, PdfRuntime } from "./pdf-filters";

const isFlate = (name: string) => name === "FlateDecode" || name === "Fl";
const isDct = (name: string) => name === "DCTDecode" || name === "DCT";

async function inflate(data: Uint8Array, maxBytes: number): Promise<Uint8Array> {
  if (typeof DecompressionStream === "undefined") throw new Error("This browser does not expose DecompressionStream");
  const ds = new DecompressionStream("deflate");
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const writing = (async () => {
    for (let at = 0; at < data.length; at += 16384) await writer.write(data.slice(at, at + 16384));
    await writer.close();
  })();
  writing.catch(() => {});
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > maxBytes) {
      await reader.cancel().catch(() => {});
      throw new Error(`PDF stream decodes to more than ${maxBytes} bytes`);
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

function scratchContext(width: number, height: number): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D {
  let context: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null = null;
  if (typeof OffscreenCanvas !== "undefined") context = new OffscreenCanvas(width, height).getContext("2d");
  else if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    context = canvas.getContext("2d");
  } else throw new Error("No canvas implementation is available for image decoding");
  if (!context) throw new Error("Unable to create a 2D context for image decoding");
  return context;
}

async function decodeJpeg(data: Uint8Array): Promise<DecodedImage> {
  if (typeof createImageBitmap !== "function") throw new Error("This browser does not expose createImageBitmap");
  const bitmap = await createImageBitmap(new Blob([data.slice()], { type: "image/jpeg" }));
  try {
    const context = scratchContext(bitmap.width, bitmap.height);
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width: bitmap.width, height: bitmap.height, data: pixels.data };
  } finally {
    bitmap.close();
  }
}

export const browserPdfRuntime: PdfRuntime = {
  platform: "browser",
  decodeFilter: async (name, data, { maxBytes }) => {
    if (!isFlate(name)) throw new Error(`Unsupported stream filter ${name}`);
    return inflate(data, maxBytes);
  },
  decodeImage: async (name, data) => {
    if (!isDct(name)) throw new Error(`Unsupported image filter ${name}`);
    return decodeJpeg(data);
  },
  now: () => performance.now(),
};

/** The browser runtime where the platform can make image bitmaps; otherwise none (the built-in decoders only). */
export const defaultPdfRuntime = (): PdfRuntime | undefined =>
  typeof createImageBitmap === "function" ? browserPdfRuntime : undefined;
