// Test-side stand-ins for the fixed renderer: fixed documents and books of generated pages, a 2D context that
// records what is drawn, a WebGPU device that records the command stream, and jsdom layout sizes.
import type { Book } from "../core/model";
import type { PageDisplayList } from "../parsers/pdf-display";

export interface FakeFixedDocument {
  kind: "fixed-document";
  format: string;
  pageCount: number;
  getPage(index: number): Promise<{ index: number; width: number; height: number }>;
  getPageImage?(index: number): Promise<{ pageIndex: number; width: number; height: number; src: string; alt: string }>;
  releasePage(index: number): void;
  loaded: Set<number>;
  [key: string]: unknown;
}

/** A document of `count` pages of 600 × 800 (or the sizes given), which records which pages are held. */
export function fakeFixedDocument(count: number, format = "cbz", size = (_i: number) => ({ width: 600, height: 800 })) {
  const loaded = new Set<number>();
  const doc: FakeFixedDocument = {
    kind: "fixed-document",
    format,
    pageCount: count,
    loaded,
    getPage: async (index) => {
      if (!Number.isInteger(index) || index < 0 || index >= count) throw new RangeError(`Invalid page ${index}`);
      loaded.add(index);
      return { index, ...size(index) };
    },
    releasePage: (index) => void loaded.delete(index),
  };
  return doc;
}

export function fixedBook(doc: object, count: number): Book {
  const toc = Array.from({ length: count }, (_, i) => ({ label: `p${i + 1}`, href: `${i + 1}.png` }));
  return {
    sections: [],
    toc,
    pageList: toc,
    fixedDocument: doc as Book["fixedDocument"],
    resolveHref: (href) => {
      const i = toc.findIndex((t) => t.href === href);
      return i >= 0 ? { index: i } : null;
    },
  };
}

/** Gives every element of jsdom a layout size (jsdom lays nothing out). */
export function withLayoutSize(width: number, height: number): () => void {
  const proto = HTMLElement.prototype;
  const saved = {
    w: Object.getOwnPropertyDescriptor(proto, "clientWidth"),
    h: Object.getOwnPropertyDescriptor(proto, "clientHeight"),
  };
  Object.defineProperty(proto, "clientWidth", { configurable: true, get: () => width });
  Object.defineProperty(proto, "clientHeight", { configurable: true, get: () => height });
  return () => {
    if (saved.w) Object.defineProperty(proto, "clientWidth", saved.w);
    if (saved.h) Object.defineProperty(proto, "clientHeight", saved.h);
  };
}

export type Call = [string, ...unknown[]];

/** A 2D context that records calls and property writes; text measures 6 units per character. */
export function recordingContext(canvas: { width: number; height: number } = { width: 0, height: 0 }) {
  const calls: Call[] = [];
  const props: Record<string, unknown> = {
    globalAlpha: 1,
    font: "10px sans-serif",
    fillStyle: "#000000",
    strokeStyle: "#000000",
    globalCompositeOperation: "source-over",
  };
  const target: Record<string, unknown> = { canvas, calls };
  const measure = (text: string) => ({ width: [...text].length * 6 });
  return new Proxy(target, {
    get(t, key: string) {
      if (key in t) return t[key];
      if (key in props) return props[key];
      if (key === "measureText") return (text: string) => measure(text);
      if (key === "createLinearGradient" || key === "createRadialGradient") {
        return (...args: unknown[]) => {
          calls.push([key, ...args]);
          return { addColorStop: (o: number, c: string) => calls.push(["addColorStop", o, c]) };
        };
      }
      return (...args: unknown[]) => calls.push([key, ...args]);
    },
    set(_t, key: string, value) {
      props[key] = value;
      calls.push([`set:${key}`, value]);
      return true;
    },
  }) as unknown as CanvasRenderingContext2D & { calls: Call[] };
}

/** A PDF fixed document over given display lists (one per page). */
export function displayListDocument(lists: PageDisplayList[]) {
  const requests: number[] = [];
  return {
    requests,
    doc: {
      kind: "fixed-document" as const,
      format: "pdf" as const,
      pageCount: lists.length,
      getPage: async (index: number) => ({
        index,
        width: lists[index]!.width,
        height: lists[index]!.height,
        rotation: 0 as const,
        pageRotation: 0,
      }),
      getPages: async () =>
        lists.map((l, index) => ({ index, width: l.width, height: l.height, rotation: 0 as const, pageRotation: 0 })),
      getPageText: async (index: number) => ({
        pageIndex: index,
        width: lists[index]!.width,
        height: lists[index]!.height,
        runs: [],
        text: "",
      }),
      getPageDisplayList: async (index: number) => {
        requests.push(index);
        await Promise.resolve();
        return lists[index]!;
      },
      pdf: {} as never,
      destroy: () => undefined,
    },
  };
}

/** A WebGPU stand-in: every object records the calls made on it into one log, by the object's label. */
export function recordingGpu() {
  const log: Call[] = [];
  let counter = 0;
  const object = (label: string, extra: Record<string, unknown> = {}): Record<string, unknown> =>
    new Proxy(
      { label, ...extra },
      {
        get(t, key: string) {
          if (key in t) return (t as Record<string, unknown>)[key];
          if (key === "then") return undefined;
          return (...args: unknown[]) => {
            log.push([`${label}.${key}`, ...args]);
            if (
              key.startsWith("create") ||
              key === "beginRenderPass" ||
              key === "finish" ||
              key === "getCurrentTexture"
            ) {
              return object(`${key.replace(/^create|^begin|^get/, "").toLowerCase()}#${++counter}`);
            }
            return undefined;
          };
        },
      },
    );
  const queue = object("queue");
  const device = object("device", { queue });
  const gpu = {
    requestAdapter: async () => ({ requestDevice: async () => device }),
    getPreferredCanvasFormat: () => "bgra8unorm",
  };
  const canvas = () => {
    const context = object("context");
    return {
      width: 0,
      height: 0,
      style: {} as Record<string, string>,
      getContext: (kind: string): unknown => (kind === "webgpu" ? context : null),
    };
  };
  return { log, gpu, device, canvas };
}

/** A glyph atlas drawing context stand-in: glyphs 6 × 10 units per 10 px of font. */
export function fakeAtlasContext() {
  const drawn: string[] = [];
  return {
    drawn,
    create: (size: number) => ({
      canvas: { width: size, height: size },
      context: {
        font: "10px sans-serif",
        fillStyle: "#fff",
        textBaseline: "alphabetic" as CanvasTextBaseline,
        clearRect: () => undefined,
        fillText: (c: string) => void drawn.push(c),
        measureText: (c: string) =>
          ({
            width: c === " " ? 3 : 6,
            actualBoundingBoxAscent: 7,
            actualBoundingBoxDescent: 2,
            actualBoundingBoxLeft: 0,
            actualBoundingBoxRight: c === " " ? 0 : 6,
          }) as TextMetrics,
      },
    }),
  };
}
