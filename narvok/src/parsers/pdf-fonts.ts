// PDF fonts as the text interpreter needs them: how a shown string's bytes become characters and advances (simple
// fonts through their encoding and Differences, Type0 fonts with two-byte Identity codes, ToUnicode first of all),
// the CSS family, weight and style of a run, and the embedded font program as a font source for the painters.
import { WIN_ANSI_HIGH, ToUnicodeMap, glyphNameText } from "./pdf-encodings";
import {
  dictOf,
  entry,
  isDict,
  isName,
  isNumber,
  isStream,
  latin1,
  nameOf,
  numberArray,
  type PageBudget,
  type PdfDict,
  type PdfResolver,
  type PdfValue,
} from "./pdf-objects";
import { CHINESE_FONT_NAME, repairGb18030 } from "./pdf-text-strings";
import { withUnicodeCmap } from "./pdf-truetype";

/** An embedded font program, registered with the page by the painters. */
export interface FontSource {
  id: string;
  family: string;
  data: Uint8Array;
  format: "truetype" | "opentype" | "cff" | "type1";
  getBrowserData?(): Uint8Array;
  weight?: string;
  style?: string;
}

export interface DecodedString {
  text: string;
  /** Glyphs shown (each gets the character spacing). */
  glyphs: number;
  /** Single-byte codes 32 (each gets the word spacing). */
  spaces: number;
  /** Sum of glyph advances, in text space units per unit of font size. */
  width: number;
}

export interface PdfFont {
  /** The base font name without a subset prefix. */
  name: string;
  /** CSS family list: the embedded family, the quoted base name, fallbacks. */
  family: string;
  weight: string;
  style: string;
  vertical: boolean;
  source?: FontSource;
  decode(bytes: Uint8Array): DecodedString;
}

/** A font's decoded-string cache holds at most this many strings. */
const MAX_DECODED_STRINGS = 4096;

export const stripSubsetPrefix = (name: string) => name.replace(/^[A-Z]{6}\+/, "");

function fallbackFamilies(name: string): string {
  const n = name.toLowerCase();
  if (/simsun|song|ming|fangsong|kai/.test(n)) return `"Songti SC", "Noto Serif CJK SC", "Source Han Serif SC", serif`;
  if (/serif|times|song|simsun|ming|kai|fangsong|liberationserif/.test(n)) {
    return `"Liberation Serif", "Times New Roman", serif`;
  }
  if (/courier|mono|code|console/.test(n)) return `"Courier New", monospace`;
  return `Arial, "Helvetica Neue", sans-serif`;
}

export function fontWeightOf(name: string): string {
  return /bold|black|heavy|demi|semibold/i.test(name) ? "700" : "normal";
}

export function fontStyleOf(name: string, italicAngle: number): string {
  if (/oblique/i.test(name)) return "oblique";
  return /italic/i.test(name) || italicAngle !== 0 ? "italic" : "normal";
}

const quoted = (name: string) => `"${name.replace(/["\\]/g, "")}"`;

function simpleEncoding(pdf: PdfResolver, font: PdfDict): { table: string[]; hasWinAnsi: boolean } {
  const table: string[] = [];
  for (let c = 0; c < 256; c++) table.push(String.fromCharCode(c));
  const enc = entry(pdf, font, "Encoding");
  const base = isName(enc) ? enc.value : isDict(enc) ? nameOf(entry(pdf, enc, "BaseEncoding")) : undefined;
  const hasWinAnsi = base === "WinAnsiEncoding";
  if (hasWinAnsi) for (let c = 128; c < 160; c++) table[c] = String.fromCharCode(WIN_ANSI_HIGH[c - 128]!);
  const differences = isDict(enc) ? entry(pdf, enc, "Differences") : null;
  if (Array.isArray(differences)) {
    let code = 0;
    for (const item of differences) {
      const v = pdf.resolve(item);
      if (isNumber(v)) code = Math.trunc(v);
      else if (isName(v)) {
        if (code >= 0 && code < 256) table[code] = glyphNameText(v.value);
        code++;
      }
    }
  }
  return { table, hasWinAnsi };
}

function simpleWidths(pdf: PdfResolver, font: PdfDict, descriptor: PdfDict | undefined): (code: number) => number {
  const first = entry(pdf, font, "FirstChar");
  const widths = entry(pdf, font, "Widths");
  const missing = entry(pdf, descriptor, "MissingWidth");
  const fallback = isNumber(missing) ? missing : 500;
  const list = Array.isArray(widths) ? widths.map((w) => pdf.resolve(w)) : [];
  const firstChar = isNumber(first) ? first : 0;
  return (code) => {
    const w = list[code - firstChar];
    return isNumber(w) ? w : fallback;
  };
}

/** Type0 widths: DW by default; W lists "c [w1 w2 …]" and "cFirst cLast w". */
function cidWidths(pdf: PdfResolver, descendant: PdfDict | undefined): (cid: number) => number {
  const dw = entry(pdf, descendant, "DW");
  const fallback = isNumber(dw) ? dw : 1000;
  const singles = new Map<number, number>();
  const ranges: [number, number, number][] = [];
  const w = entry(pdf, descendant, "W");
  if (Array.isArray(w)) {
    for (let i = 0; i < w.length; ) {
      const start = pdf.resolve(w[i]);
      const next = pdf.resolve(w[i + 1]);
      if (!isNumber(start)) break;
      if (Array.isArray(next)) {
        next.forEach((v, k) => {
          const n = pdf.resolve(v);
          if (isNumber(n)) singles.set(start + k, n);
        });
        i += 2;
      } else {
        const width = pdf.resolve(w[i + 2]);
        if (isNumber(next) && isNumber(width)) ranges.push([start, next, width]);
        i += 3;
      }
    }
  }
  return (cid) => {
    const hit = singles.get(cid);
    if (hit !== undefined) return hit;
    for (const [lo, hi, width] of ranges) if (cid >= lo && cid <= hi) return width;
    return fallback;
  };
}

const FONT_FILES: [string, (subtype: string | undefined) => FontSource["format"] | undefined][] = [
  ["FontFile2", () => "truetype"],
  ["FontFile3", (s) => (s === "OpenType" ? "opentype" : s === "Type1C" || s === "CIDFontType0C" ? "cff" : undefined)],
  ["FontFile", () => "type1"],
];

async function embeddedSource(
  pdf: PdfResolver,
  descriptor: PdfDict | undefined,
  family: string,
  weight: string,
  style: string,
  toUnicode: ToUnicodeMap | undefined,
  budget: PageBudget | undefined,
): Promise<FontSource | undefined> {
  for (const [key, formatOf] of FONT_FILES) {
    const file = entry(pdf, descriptor, key);
    if (!isStream(file)) continue;
    const format = formatOf(nameOf(entry(pdf, file.dict, "Subtype")));
    if (!format) continue;
    try {
      let data = await pdf.decode(file, budget);
      if (format === "truetype" && toUnicode) data = withUnicodeCmap(data, toUnicode, family, weight, style);
      const source: FontSource = { id: family, family, data, format, weight };
      if (style !== "normal") source.style = style;
      return source;
    } catch {
      return undefined; // the run falls back to its named families
    }
  }
  return undefined;
}

export interface FontLoadOptions {
  embeddedFonts: boolean;
  /** Gives the next "NarvokPdfFont-" number of the document. */
  nextFamily(): string;
  budget?: PageBudget;
}

export async function loadFont(pdf: PdfResolver, fontValue: PdfValue, options: FontLoadOptions): Promise<PdfFont> {
  const font = dictOf(pdf.resolve(fontValue)) ?? { type: "dict" as const, entries: new Map() };
  const subtype = nameOf(entry(pdf, font, "Subtype"));
  const baseName = nameOf(entry(pdf, font, "BaseFont")) ?? "";
  const encoding = entry(pdf, font, "Encoding");
  const encodingName = nameOf(encoding) ?? "";
  const isType0 = subtype === "Type0";
  const descendants = isType0 ? entry(pdf, font, "DescendantFonts") : null;
  const descendant = Array.isArray(descendants) ? dictOf(pdf.resolve(descendants[0])) : undefined;
  const descriptor = dictOf(entry(pdf, isType0 ? descendant : font, "FontDescriptor"));
  const name = stripSubsetPrefix(baseName);
  const italicAngle = entry(pdf, descriptor, "ItalicAngle");
  const weight = fontWeightOf(name);
  const style = fontStyleOf(name, isNumber(italicAngle) ? italicAngle : 0);

  let toUnicode: ToUnicodeMap | undefined;
  const tu = entry(pdf, font, "ToUnicode");
  if (isStream(tu)) {
    try {
      const map = ToUnicodeMap.parse(await pdf.decode(tu, options.budget), pdf.limits.maxNesting);
      if (map.size > 0) toUnicode = map;
    } catch {
      // An unreadable ToUnicode falls back to the encoding.
    }
  }

  let source: FontSource | undefined;
  if (options.embeddedFonts && descriptor) {
    source = await embeddedSource(pdf, descriptor, options.nextFamily(), weight, style, toUnicode, options.budget);
  }
  const family = [source?.family, name ? quoted(name) : undefined, fallbackFamilies(name)].filter(Boolean).join(", ");

  const vertical = isType0 && /-V$/.test(encodingName);
  let decodeRaw: (bytes: Uint8Array) => DecodedString;
  if (isType0) {
    const widthOf = cidWidths(pdf, descendant);
    decodeRaw = (bytes) => {
      let text = "";
      let width = 0;
      let glyphs = 0;
      for (let i = 0; i + 1 < bytes.length; i += 2) {
        const code = (bytes[i]! << 8) | bytes[i + 1]!;
        if (!toUnicode) text += String.fromCharCode(code);
        width += widthOf(code) / 1000;
        glyphs++;
      }
      return { text: toUnicode ? toUnicode.decode(bytes) : text, glyphs, spaces: 0, width };
    };
  } else {
    const { table } = simpleEncoding(pdf, font);
    const widthOf = simpleWidths(pdf, font, descriptor);
    const matrix = subtype === "Type3" ? numberArray(entry(pdf, font, "FontMatrix"), 6) : undefined;
    const unit = matrix ? matrix[0]! : 0.001;
    const descendantName = nameOf(entry(pdf, descendant, "BaseFont")) ?? "";
    const chinese = CHINESE_FONT_NAME.test(`${baseName} ${encodingName} ${descendantName}`);
    decodeRaw = (bytes) => {
      let text = "";
      let width = 0;
      let spaces = 0;
      for (const code of bytes) {
        if (!toUnicode) text += table[code]!;
        width += widthOf(code) * unit;
        if (code === 32) spaces++;
      }
      if (toUnicode) text = toUnicode.decode(bytes);
      else text = repairGb18030(text, bytes, chinese) ?? text;
      return { text, glyphs: bytes.length, spaces, width };
    };
  }

  const cache = new Map<string, DecodedString>();
  const decode = (bytes: Uint8Array) => {
    const key = latin1(bytes);
    let hit = cache.get(key);
    if (!hit) {
      hit = decodeRaw(bytes);
      if (cache.size >= MAX_DECODED_STRINGS) cache.delete(cache.keys().next().value!);
      cache.set(key, hit);
    }
    return hit;
  };
  const result: PdfFont = { name, family, weight, style, vertical, decode };
  if (source) result.source = source;
  return result;
}

/** The font of a run whose Tf named no usable font. */
export const FALLBACK_FONT: PdfFont = {
  name: "",
  family: fallbackFamilies(""),
  weight: "normal",
  style: "normal",
  vertical: false,
  decode: (bytes) => ({
    text: latin1(bytes),
    glyphs: bytes.length,
    spaces: bytes.filter((b) => b === 32).length,
    width: bytes.length * 0.5,
  }),
};
