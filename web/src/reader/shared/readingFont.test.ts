// The reading serif declared in the reader window's own document, once, with both weights and the absolute URLs
// that a section frame with a base URL of its own also resolves; a document's wait for both faces, bounded; and
// which text the faces are loaded for.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  addReadingSerifFaces,
  keptReadingSerifBytes,
  loadReadingSerif,
  READING_SERIF_FAMILY,
  READING_SERIF_RANGES,
  READING_SERIF_URLS,
  READING_SERIF_WAIT_MS,
  readReadingSerifBytes,
  registerReadingSerif,
  usesReadingSerifScript,
} from "./readingFont";

describe("registerReadingSerif", () => {
  it("declares the two faces once in the document's head", () => {
    const doc = document.implementation.createHTMLDocument("r");
    registerReadingSerif(doc);
    registerReadingSerif(doc);
    const sheets = doc.head.querySelectorAll("style");
    expect(sheets).toHaveLength(1);
    const faces = sheets[0]!.textContent!.match(/@font-face \{[^}]*\}/g) ?? [];
    expect(
      faces.map((face) => [face.includes(`"${READING_SERIF_FAMILY}"`), /font-weight: (\d+)/.exec(face)?.[1]]),
    ).toEqual([
      [true, "400"],
      [true, "600"],
    ]);
    expect(faces.every((face) => /src: url\("[a-z]+:\/\//.test(face))).toBe(true);
  });
});

describe("loadReadingSerif", () => {
  afterEach(() => vi.useRealTimers());

  const face = { family: READING_SERIF_FAMILY } as FontFace;
  const never = () => new Promise<FontFace[]>(() => undefined);
  // What the document's font set answers for the 400 and the 600 face, and what the wait settles with.
  it.each([
    ["both faces load", () => Promise.resolve([face]), () => Promise.resolve([face]), true],
    ["the 600 face matches nothing", () => Promise.resolve([face]), () => Promise.resolve([]), false],
    ["a load fails", () => Promise.resolve([face]), () => Promise.reject(new Error("network")), false],
    ["the 600 face never arrives", () => Promise.resolve([face]), never, false],
  ])("%s", async (_case, regular, semibold, expected) => {
    vi.useFakeTimers();
    const asked: string[] = [];
    const doc = {
      fonts: {
        load: (font: string) => {
          asked.push(font);
          return font.startsWith("400") ? regular() : semibold();
        },
      },
    } as unknown as Document;
    const waited = loadReadingSerif(doc);
    let settled: boolean | undefined;
    void waited.then((value) => (settled = value));
    await vi.advanceTimersByTimeAsync(READING_SERIF_WAIT_MS - 1);
    if (expected) expect(settled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(expected);
    expect(asked).toEqual([`400 16px "${READING_SERIF_FAMILY}"`, `600 16px "${READING_SERIF_FAMILY}"`]);
  });

  it("does not wait in a document without a font set", async () => {
    await expect(loadReadingSerif({} as Document)).resolves.toBe(false);
  });
});

describe("usesReadingSerifScript", () => {
  // Text the serif's ranges take (so the layout waits for its faces) and text they leave to the next family.
  it.each([
    ["Latin only", "Chapter One. The quick brown fox — “quoted” 1–2…", false],
    ["an ideograph", "Chapter 一", true],
    ["kana alone", "かな", true],
    ["ideographic punctuation", "Hello。", true],
    ["a full-width letter", "Ａ", true],
    ["extension A", "\u3400", true],
    ["Hangul syllables, outside the ranges", "한국어", false],
    ["nothing", "", false],
  ])("%s", (_case, text, expected) => {
    const doc = document.implementation.createHTMLDocument("s");
    doc.body.textContent = text;
    expect(usesReadingSerifScript(doc)).toBe(expected);
  });
});

describe("readReadingSerifBytes", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads both files once and keeps them; a failed read is tried again", async () => {
    const asked: string[] = [];
    let status = 404;
    vi.stubGlobal("fetch", async (url: string) => {
      asked.push(url);
      return new Response(new Uint8Array([url === READING_SERIF_URLS[0] ? 4 : 6]), { status });
    });
    await expect(readReadingSerifBytes()).rejects.toThrow("404");
    expect(keptReadingSerifBytes()).toBeUndefined();
    status = 200;
    const bytes = await readReadingSerifBytes();
    await readReadingSerifBytes();
    expect(bytes.map((b) => new Uint8Array(b)[0])).toEqual([4, 6]);
    expect(keptReadingSerifBytes()).toBe(bytes);
    expect(asked).toEqual([...READING_SERIF_URLS, ...READING_SERIF_URLS]);
  });
});

describe("addReadingSerifFaces", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const never = () => new Promise<never>(() => undefined);
  const documentWith = (added: unknown[]) =>
    ({ fonts: { add: (face: unknown) => added.push(face) } }) as unknown as Document;
  // How each face's bytes turn out, and what the wait settles with.
  it.each([
    ["both faces load", () => Promise.resolve(), () => Promise.resolve(), true],
    ["the 600 face's bytes are not a font", () => Promise.resolve(), () => Promise.reject(new Error("font")), false],
    ["the 600 face never loads", () => Promise.resolve(), never, false],
  ])("%s", async (_case, regular, semibold, expected) => {
    vi.useFakeTimers();
    const bytes = [new ArrayBuffer(4), new ArrayBuffer(6)];
    let made = 0;
    class PageFontFace {
      loaded: Promise<unknown>;
      constructor(
        readonly family: string,
        readonly source: ArrayBuffer,
        readonly descriptors: FontFaceDescriptors,
      ) {
        made += 1;
        this.loaded = (descriptors.weight === "400" ? regular : semibold)().then(() => this);
      }
    }
    vi.stubGlobal("FontFace", PageFontFace);
    const first: PageFontFace[] = [];
    const next: PageFontFace[] = [];
    let settled: boolean | undefined;
    void addReadingSerifFaces(documentWith(first), bytes).then((value) => (settled = value));
    await vi.advanceTimersByTimeAsync(READING_SERIF_WAIT_MS - 1);
    if (expected) expect(settled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(expected);
    expect(first.map((face) => [face.family, face.source, face.descriptors.weight])).toEqual([
      [READING_SERIF_FAMILY, bytes[0], "400"],
      [READING_SERIF_FAMILY, bytes[1], "600"],
    ]);
    expect(first.every((face) => face.descriptors.unicodeRange === READING_SERIF_RANGES)).toBe(true);
    // A later section's document is given the same two faces: the bytes are decoded once.
    void addReadingSerifFaces(documentWith(next), bytes);
    expect(next.every((face, index) => face === first[index])).toBe(true);
    expect(made).toBe(2);
  });

  it("does not wait in a document without a font set", async () => {
    await expect(addReadingSerifFaces({} as Document, [new ArrayBuffer(4), new ArrayBuffer(6)])).resolves.toBe(false);
  });
});
