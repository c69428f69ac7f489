// Character tables of PDF fonts: the Windows-1252 upper half of WinAnsiEncoding, glyph names to characters, and
// ToUnicode CMaps (bfchar and bfrange sections) with their code lengths.
import { PdfLexer, isKeyword } from "./pdf-lexer";
import { isPdfString, type PdfValue } from "./pdf-objects";

/** Positions 128 to 159 of WinAnsiEncoding; the five unassigned codes keep their own value. */
export const WIN_ANSI_HIGH = [
  0x20ac, 0x81, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8d, 0x017d,
  0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,
  0x017e, 0x0178,
];

const GLYPHS: Record<string, string> = {
  space: " ", Euro: "€", Alpha: "Α", Beta: "Β", Gamma: "Γ", Delta: "Δ", Omega: "Ω", mu: "μ", bullet: "•",
  endash: "–", emdash: "—", quotedblleft: "“", quotedblright: "”", quoteleft: "‘", quoteright: "’", fi: "fi", fl: "fl",
  ff: "ff", ffi: "ffi", ffl: "ffl", zero: "0", one: "1", two: "2", three: "3", four: "4", five: "5", six: "6",
  seven: "7", eight: "8", nine: "9", period: ".", comma: ",", colon: ":", semicolon: ";", hyphen: "-", exclam: "!",
  question: "?", quotesingle: "'", quotedbl: '"', parenleft: "(", parenright: ")", bracketleft: "[",
  bracketright: "]", braceleft: "{", braceright: "}", slash: "/", backslash: "\\", ampersand: "&", asterisk: "*",
  plus: "+", equal: "=", less: "<", greater: ">", at: "@", numbersign: "#", dollar: "$", percent: "%",
  underscore: "_", asciitilde: "~", asciicircum: "^", bar: "|", grave: "`", ellipsis: "…", copyright: "©",
  registered: "®", trademark: "™", degree: "°", section: "§", paragraph: "¶", dagger: "†", daggerdbl: "‡",
  quotesinglbase: "‚", quotedblbase: "„", guillemotleft: "«", guillemotright: "»", guilsinglleft: "‹",
  guilsinglright: "›", minus: "−", multiply: "×", divide: "÷", nbspace: " ", sterling: "£", yen: "¥", cent: "¢",
  germandbls: "ß", dotlessi: "ı", oe: "œ", OE: "Œ", ae: "æ", AE: "Æ", oslash: "ø", Oslash: "Ø",
}; // prettier-ignore

const ACCENTS: Record<string, string> = {
  acute: "\u0301", grave: "\u0300", circumflex: "\u0302", tilde: "\u0303", dieresis: "\u0308", ring: "\u030a",
  cedilla: "\u0327", caron: "\u030c",
}; // prettier-ignore

function componentChar(name: string): string {
  const known = GLYPHS[name];
  if (known !== undefined) return known;
  if (/^uni[0-9A-Fa-f]{4}$/.test(name)) return String.fromCharCode(parseInt(name.slice(3), 16));
  if ([...name].length === 1) return name;
  // A letter and an accent name ("eacute", "Udieresis") is the composed letter.
  const accent = /^([A-Za-z])(acute|grave|circumflex|tilde|dieresis|ring|cedilla|caron)$/.exec(name);
  if (accent) return (accent[1]! + ACCENTS[accent[2]!]!).normalize("NFC");
  return "";
}

/** The text of a glyph name: a suffix after "." is a variant and dropped; "_" joins ligature components. */
export function glyphNameText(name: string): string {
  const base = name.split(".")[0] ?? "";
  if (base === "") return "";
  return base.includes("_") ? base.split("_").map(componentChar).join("") : componentChar(base);
}

interface CMapRange {
  length: number;
  low: number;
  high: number;
  target: string | string[];
}

const utf16be = (bytes: Uint8Array) => {
  let s = "";
  for (let i = 0; i + 1 < bytes.length; i += 2) s += String.fromCharCode((bytes[i]! << 8) | bytes[i + 1]!);
  if (bytes.length % 2 === 1) s += String.fromCharCode(bytes[bytes.length - 1]!);
  return s;
};

const codeOf = (bytes: Uint8Array) => {
  let v = 0;
  for (const b of bytes) v = v * 256 + b;
  return v;
};

/** Ranges up to this size become single entries; larger ones are kept as ranges and searched. */
const EXPAND_RANGE = 256;

export class ToUnicodeMap {
  private readonly single = new Map<string, string>();
  private readonly ranges: CMapRange[] = [];
  /** Code lengths in bytes, longest first. */
  lengths: number[] = [];

  static parse(data: Uint8Array, maxNesting: number): ToUnicodeMap {
    const map = new ToUnicodeMap();
    const lengths = new Set<number>();
    const lexer = new PdfLexer(data, 0, maxNesting, false);
    let section: string | undefined;
    let operands: PdfValue[] = [];
    for (;;) {
      let v: ReturnType<PdfLexer["read"]>;
      try {
        v = lexer.read();
      } catch {
        lexer.pos++;
        continue;
      }
      if (v === undefined) break;
      if (!isKeyword(v)) {
        operands.push(v);
        if (section === "bfchar" && operands.length === 2) {
          const [src, dst] = operands;
          if (isPdfString(src) && isPdfString(dst) && src.bytes.length > 0) {
            map.single.set(`${src.bytes.length}:${codeOf(src.bytes)}`, utf16be(dst.bytes));
            lengths.add(src.bytes.length);
          }
          operands = [];
        } else if (section === "bfrange" && operands.length === 3) {
          const [lo, hi, dst] = operands;
          if (isPdfString(lo) && isPdfString(hi) && lo.bytes.length > 0) {
            const target = isPdfString(dst)
              ? utf16be(dst.bytes)
              : Array.isArray(dst)
                ? dst.map((d) => (isPdfString(d) ? utf16be(d.bytes) : ""))
                : undefined;
            if (target !== undefined) map.addRange(lo.bytes.length, codeOf(lo.bytes), codeOf(hi.bytes), target);
            lengths.add(lo.bytes.length);
          }
          operands = [];
        } else if (section === "codespacerange" && operands.length === 2) {
          const [lo] = operands;
          if (isPdfString(lo) && lo.bytes.length > 0) lengths.add(lo.bytes.length);
          operands = [];
        }
        continue;
      }
      const word = v.value;
      if (word.startsWith("begin") && ["bfchar", "bfrange", "codespacerange"].includes(word.slice(5))) {
        section = word.slice(5);
      } else if (word.startsWith("end")) section = undefined;
      operands = [];
    }
    map.lengths = [...lengths].filter((n) => n <= 4).sort((a, b) => b - a);
    return map;
  }

  private addRange(length: number, low: number, high: number, target: string | string[]): void {
    if (high < low) return;
    if (high - low < EXPAND_RANGE) {
      for (let code = low; code <= high; code++) {
        const text = rangeText(target, code - low);
        if (text !== undefined) this.single.set(`${length}:${code}`, text);
      }
    } else this.ranges.push({ length, low, high, target });
  }

  lookup(length: number, code: number): string | undefined {
    const hit = this.single.get(`${length}:${code}`);
    if (hit !== undefined) return hit;
    for (const r of this.ranges) {
      if (r.length === length && code >= r.low && code <= r.high) return rangeText(r.target, code - r.low);
    }
    return undefined;
  }

  get size(): number {
    return this.single.size + this.ranges.length;
  }

  /** Every single mapping (code → text), for rebuilding a font's cmap. */
  entries(): [number, number, string][] {
    const out: [number, number, string][] = [];
    for (const [key, text] of this.single) {
      const [len, code] = key.split(":").map(Number) as [number, number];
      out.push([len, code, text]);
    }
    return out;
  }

  /** Decodes bytes with the map's code lengths, longest first; unmatched bytes pass through as they are. */
  decode(bytes: Uint8Array): string {
    let s = "";
    let i = 0;
    outer: while (i < bytes.length) {
      for (const len of this.lengths) {
        if (i + len > bytes.length) continue;
        const text = this.lookup(len, codeOf(bytes.subarray(i, i + len)));
        if (text !== undefined) {
          s += text;
          i += len;
          continue outer;
        }
      }
      s += String.fromCharCode(bytes[i]!);
      i++;
    }
    return s;
  }
}

function rangeText(target: string | string[], offset: number): string | undefined {
  if (Array.isArray(target)) return target[offset];
  if (target.length === 0) return undefined;
  const last = target.charCodeAt(target.length - 1) + offset;
  if (last > 0xffff) return undefined;
  return target.slice(0, -1) + String.fromCharCode(last);
}
