// The drawing surface of the share pictures: the canvas and image loading behind one replaceable host (the web view
// has a real canvas; tests put a recording one in its place), and the text helpers both pictures use.
import { toAssetUrl } from "../bridge/hostBridge";

export interface ShareDrawingHost {
  createCanvas(width: number, height: number): HTMLCanvasElement;
  loadImage(url: string): Promise<CanvasImageSource & { width: number; height: number }>;
}

const browserHost: ShareDrawingHost = {
  createCanvas(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  loadImage(url) {
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.crossOrigin = "anonymous";
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error(`Could not load ${url}`));
      image.src = url;
    });
  },
};

let host: ShareDrawingHost = browserHost;

/** Replaces the drawing host (tests); without an argument the web view's own canvas comes back. */
export function setShareDrawingHost(next?: ShareDrawingHost): void {
  host = next ?? browserHost;
}

export const SHARE_WIDTH = 1200;
export const MARGIN = 54;
export const COLORS = {
  background: "#f3f6f4",
  card: "#ffffff",
  border: "#dce5e0",
  divider: "#d7e1dc",
  strong: "#1e2925",
  muted: "#718079",
  accent: "#3e806d",
};
const FAMILY = "'Segoe UI', 'Microsoft YaHei', sans-serif";
export const font = (weightAndSize: string) => `${weightAndSize} ${FAMILY}`;

export interface Surface {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
}

export function createSurface(height: number): Surface {
  const canvas = host.createCanvas(SHARE_WIDTH, height);
  canvas.width = SHARE_WIDTH;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas is unavailable");
  ctx.fillStyle = COLORS.background;
  ctx.fillRect(0, 0, SHARE_WIDTH, height);
  return { canvas, ctx };
}

/** Each distinct path is loaded once; a path that fails to load gives nothing. */
export async function loadImages(
  paths: readonly (string | null | undefined)[],
): Promise<Map<string, CanvasImageSource & { width: number; height: number }>> {
  const images = new Map<string, CanvasImageSource & { width: number; height: number }>();
  const distinct = [...new Set(paths.filter((path): path is string => Boolean(path)))];
  await Promise.all(
    distinct.map(async (path) => {
      const url = toAssetUrl(path);
      if (!url) return;
      try {
        images.set(path, await host.loadImage(url));
      } catch {
        // A picture that cannot be loaded is drawn without it.
      }
    }),
  );
  return images;
}

export function fitText(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  if (ctx.measureText(text).width <= width) return text;
  const characters = Array.from(text);
  for (let length = characters.length - 1; length > 1; length -= 1) {
    const candidate = `${characters.slice(0, length).join("")}…`;
    if (ctx.measureText(candidate).width <= width) return candidate;
  }
  return `${characters[0] ?? ""}…`;
}

/** Draws text wrapped to width in at most maxLines lines; text that does not fit ends its last line in "…". */
export function wrapText(
  ctx: CanvasRenderingContext2D,
  text: string,
  x: number,
  y: number,
  width: number,
  lineHeight: number,
  maxLines: number,
): string[] {
  const characters = Array.from(text.replace(/\s+/g, " ").trim());
  const lines: string[] = [];
  let line = "";
  let used = 0;
  for (const character of characters) {
    if (lines.length >= maxLines) break;
    const next = line + character;
    if (line !== "" && ctx.measureText(next).width > width) {
      lines.push(line);
      used += Array.from(line).length;
      line = lines.length < maxLines ? character : "";
    } else {
      line = next;
    }
  }
  if (lines.length < maxLines && line !== "") {
    lines.push(line);
    used += Array.from(line).length;
  }
  if (used < characters.length && lines.length > 0) {
    lines[lines.length - 1] = fitText(ctx, `${lines[lines.length - 1]}…`, width);
  }
  lines.forEach((entry, index) => ctx.fillText(entry, x, y + index * lineHeight));
  return lines;
}

export function roundedRect(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

export function text(
  ctx: CanvasRenderingContext2D,
  value: string,
  x: number,
  y: number,
  weightAndSize: string,
  color: string,
  align: CanvasTextAlign = "left",
): void {
  ctx.font = font(weightAndSize);
  ctx.fillStyle = color;
  ctx.textAlign = align;
  ctx.fillText(value, x, y);
  ctx.textAlign = "left";
}

export function divider(ctx: CanvasRenderingContext2D, y: number): void {
  ctx.strokeStyle = COLORS.divider;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(MARGIN, y);
  ctx.lineTo(SHARE_WIDTH - MARGIN, y);
  ctx.stroke();
}

export function drawContained(
  ctx: CanvasRenderingContext2D,
  image: CanvasImageSource & { width: number; height: number },
  x: number,
  y: number,
  w: number,
  h: number,
): void {
  const scale = Math.min(w / Math.max(1, image.width), h / Math.max(1, image.height));
  const dw = image.width * scale;
  const dh = image.height * scale;
  ctx.drawImage(image, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
}

export function drawCovered(
  ctx: CanvasRenderingContext2D,
  image: CanvasImageSource & { width: number; height: number },
  x: number,
  y: number,
  w: number,
  h: number,
): void {
  const scale = Math.max(w / Math.max(1, image.width), h / Math.max(1, image.height));
  const sw = w / scale;
  const sh = h / scale;
  ctx.drawImage(image, (image.width - sw) / 2, (image.height - sh) / 2, sw, sh, x, y, w, h);
}

export function toPngFile(canvas: HTMLCanvasElement, name: string): Promise<File> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) reject(new Error("Could not create PNG"));
      else resolve(new File([blob], name, { type: "image/png" }));
    }, "image/png");
  });
}
