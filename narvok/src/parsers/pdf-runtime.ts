// The web view's PDF runtime: Flate through the platform's "deflate" decompression stream (read under the caller's
// byte cap) and JPEG images through image bitmaps drawn on a canvas.
import { inflateWithStream, type DecodedImage, type PdfRuntime } from "./pdf-filters";

const isFlate = (name: string) => name === "FlateDecode" || name === "Fl";
const isDct = (name: string) => name === "DCTDecode" || name === "DCT";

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
    if (typeof DecompressionStream === "undefined") throw new Error("This browser does not expose DecompressionStream");
    return inflateWithStream(data, maxBytes);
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
