// Text strings of PDF files (titles, labels, contents): UTF-16 and UTF-8 by byte-order mark, PDFDocEncoding
// otherwise, and the repair of Chinese text that a writer stored as GB18030 bytes without saying so.
import { latin1 } from "./pdf-objects";

const PDF_DOC_HIGH: Record<number, number> = {
  0x18: 0x02d8, 0x19: 0x02c7, 0x1a: 0x02c6, 0x1b: 0x02d9, 0x1c: 0x02dd, 0x1d: 0x02db, 0x1e: 0x02da, 0x1f: 0x02dc,
  0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014, 0x85: 0x2013, 0x86: 0x0192, 0x87: 0x2044,
  0x88: 0x2039, 0x89: 0x203a, 0x8a: 0x2212, 0x8b: 0x2030, 0x8c: 0x201e, 0x8d: 0x201c, 0x8e: 0x201d, 0x8f: 0x2018,
  0x90: 0x2019, 0x91: 0x201a, 0x92: 0x2122, 0x93: 0xfb01, 0x94: 0xfb02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160,
  0x98: 0x0178, 0x99: 0x017d, 0x9a: 0x0131, 0x9b: 0x0142, 0x9c: 0x0153, 0x9d: 0x0161, 0x9e: 0x017e, 0xa0: 0x20ac,
}; // prettier-ignore

export function pdfDocDecode(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(PDF_DOC_HIGH[b] ?? b);
  return s;
}

let gbDecoder: TextDecoder | null | undefined;

function gb18030(): TextDecoder | null {
  if (gbDecoder === undefined) {
    gbDecoder = null;
    for (const label of ["gb18030", "gbk"]) {
      try {
        gbDecoder = new TextDecoder(label);
        break;
      } catch {
        // The platform lacks this label; try the next.
      }
    }
  }
  return gbDecoder;
}

const IDEOGRAPH = /\p{Script=Han}/u;
const SPACE = /\s/u;

function counts(text: string) {
  let nonSpace = 0;
  let ideographs = 0;
  let high = 0;
  let length = 0;
  for (const ch of text) {
    length++;
    const code = ch.codePointAt(0)!;
    if (code >= 128 && code <= 255) high++;
    if (SPACE.test(ch)) continue;
    nonSpace++;
    if (IDEOGRAPH.test(ch)) ideographs++;
  }
  return { nonSpace, ideographs, high, length };
}

const isShortPairResult = (text: string) => {
  const chars = [...text];
  if (chars.length !== 1) return false;
  const c = chars[0]!.codePointAt(0)!;
  return (
    IDEOGRAPH.test(chars[0]!) ||
    (c >= 0x3000 && c <= 0x303f) ||
    (c >= 0xff00 && c <= 0xffef) ||
    c === 0x2018 ||
    c === 0x2019 ||
    c === 0x201c ||
    c === 0x201d
  );
};

/**
 * `text` as read from `bytes` when it looks like mis-decoded GB18030, re-decoded; undefined when it does not or
 * the platform has no GB18030 decoder. `chineseFont` admits the short two-byte case of fonts named as Chinese.
 */
export function repairGb18030(text: string, bytes: Uint8Array, chineseFont = false): string | undefined {
  const decoder = gb18030();
  if (!decoder) return undefined;
  const before = counts(text);
  const shortPair = chineseFont && before.length === 2 && before.high === 2;
  const looksMisread =
    before.length >= 2 &&
    before.ideographs <= before.nonSpace * 0.25 &&
    before.high >= 4 &&
    before.high >= before.length * 0.25;
  if (!shortPair && !looksMisread) return undefined;
  const decoded = decoder.decode(bytes);
  if (decoded.includes("\ufffd")) return undefined;
  const after = counts(decoded);
  if (
    looksMisread &&
    after.ideographs >= 2 &&
    after.ideographs > before.ideographs + 1 &&
    after.ideographs >= after.nonSpace * 0.35
  ) {
    return decoded;
  }
  return shortPair && isShortPairResult(decoded) ? decoded : undefined;
}

/** Fonts whose names say they are Chinese; their two-byte strings may be one GB18030 character. */
export const CHINESE_FONT_NAME = /(?:^|[^A-Za-z])(GB|GBK|GB1|CNS|Big5|UniGB|STSong|SimSun|Song|Ming|Kai)(?:$|[^a-z])/;

export function decodeTextString(bytes: Uint8Array): string {
  let text: string;
  if (bytes[0] === 0xfe && bytes[1] === 0xff) text = new TextDecoder("utf-16be").decode(bytes.subarray(2));
  else if (bytes[0] === 0xff && bytes[1] === 0xfe) text = new TextDecoder("utf-16le").decode(bytes.subarray(2));
  else if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    text = new TextDecoder("utf-8").decode(bytes.subarray(3));
  } else {
    return repairGb18030(latin1(bytes), bytes) ?? pdfDocDecode(bytes);
  }
  // Language escapes: a language tag between two ESC characters.
  return text.replace(/\u001b[^\u001b]*\u001b/g, "");
}
