// Embedded TrueType programs often arrive subset without a cmap table, so the browser cannot map characters to
// their glyphs. This rebuilds one from the font's ToUnicode map (format 4, platform 3, encoding 1) together with a
// name table, recomputing the table checksums and the head table's checksum adjustment.
import type { ToUnicodeMap } from "./pdf-encodings";

/** A format 4 subtable keeps its segments small; more mappings than this are left out. */
export const MAX_CMAP_MAPPINGS = 8191;

interface Table {
  tag: string;
  data: Uint8Array;
}

function readTables(font: Uint8Array): Table[] | undefined {
  if (font.length < 12) return undefined;
  const dv = new DataView(font.buffer, font.byteOffset, font.byteLength);
  const count = dv.getUint16(4);
  if (12 + count * 16 > font.length) return undefined;
  const tables: Table[] = [];
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    const tag = String.fromCharCode(font[at]!, font[at + 1]!, font[at + 2]!, font[at + 3]!);
    const offset = dv.getUint32(at + 8);
    const length = dv.getUint32(at + 12);
    if (offset + length > font.length) return undefined;
    tables.push({ tag, data: font.subarray(offset, offset + length) });
  }
  return tables;
}

function checksum(data: Uint8Array): number {
  let sum = 0;
  for (let i = 0; i < data.length; i += 4) {
    const word = ((data[i] ?? 0) << 24) | ((data[i + 1] ?? 0) << 16) | ((data[i + 2] ?? 0) << 8) | (data[i + 3] ?? 0);
    sum = (sum + (word >>> 0)) >>> 0;
  }
  return sum;
}

function cmapTable(pairs: [number, number][]): Uint8Array {
  // Segments of consecutive characters whose glyph ids are consecutive too, then the closing 0xFFFF segment.
  const segments: { start: number; end: number; delta: number }[] = [];
  for (const [unicode, glyph] of pairs) {
    const last = segments[segments.length - 1];
    const delta = (glyph - unicode) & 0xffff;
    if (last && unicode === last.end + 1 && delta === last.delta) last.end = unicode;
    else segments.push({ start: unicode, end: unicode, delta });
  }
  segments.push({ start: 0xffff, end: 0xffff, delta: 1 });
  const segCount = segments.length;
  const subLength = 16 + segCount * 8;
  const out = new Uint8Array(12 + subLength);
  const dv = new DataView(out.buffer);
  dv.setUint16(0, 0);
  dv.setUint16(2, 1);
  dv.setUint16(4, 3);
  dv.setUint16(6, 1);
  dv.setUint32(8, 12);
  const s = 12;
  const searchRange = 2 * 2 ** Math.floor(Math.log2(segCount));
  dv.setUint16(s, 4);
  dv.setUint16(s + 2, subLength);
  dv.setUint16(s + 4, 0);
  dv.setUint16(s + 6, segCount * 2);
  dv.setUint16(s + 8, searchRange);
  dv.setUint16(s + 10, Math.log2(searchRange / 2));
  dv.setUint16(s + 12, segCount * 2 - searchRange);
  const ends = s + 14;
  const starts = ends + segCount * 2 + 2;
  const deltas = starts + segCount * 2;
  const offsets = deltas + segCount * 2;
  segments.forEach((seg, i) => {
    dv.setUint16(ends + i * 2, seg.end);
    dv.setUint16(starts + i * 2, seg.start);
    dv.setUint16(deltas + i * 2, seg.delta);
    dv.setUint16(offsets + i * 2, 0);
  });
  return out;
}

function nameTable(family: string, weight: string, style: string): Uint8Array {
  const subfamily = weight === "700" ? "Bold" : style !== "normal" ? "Italic" : "Regular";
  const postscript = family.replace(/[^A-Za-z0-9-]/g, "");
  const records: [number, string][] = [
    [1, family],
    [2, subfamily],
    [4, `${family} ${subfamily}`],
    [6, postscript],
  ];
  const strings = records.map(([, text]) => {
    const bytes = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) {
      bytes[i * 2] = text.charCodeAt(i) >> 8;
      bytes[i * 2 + 1] = text.charCodeAt(i) & 0xff;
    }
    return bytes;
  });
  const header = 6 + records.length * 12;
  const out = new Uint8Array(header + strings.reduce((n, b) => n + b.length, 0));
  const dv = new DataView(out.buffer);
  dv.setUint16(0, 0);
  dv.setUint16(2, records.length);
  dv.setUint16(4, header);
  let offset = 0;
  records.forEach(([id], i) => {
    const at = 6 + i * 12;
    dv.setUint16(at, 3);
    dv.setUint16(at + 2, 1);
    dv.setUint16(at + 4, 0x409);
    dv.setUint16(at + 6, id);
    dv.setUint16(at + 8, strings[i]!.length);
    dv.setUint16(at + 10, offset);
    out.set(strings[i]!, header + offset);
    offset += strings[i]!.length;
  });
  return out;
}

function writeFont(tables: Table[], version: Uint8Array): Uint8Array {
  tables.sort((a, b) => (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0));
  const count = tables.length;
  let size = 12 + count * 16;
  const offsets = tables.map((t) => {
    const at = size;
    size += (t.data.length + 3) & ~3;
    return at;
  });
  const out = new Uint8Array(size);
  const dv = new DataView(out.buffer);
  out.set(version.subarray(0, 4), 0);
  const searchRange = 16 * 2 ** Math.floor(Math.log2(count));
  dv.setUint16(4, count);
  dv.setUint16(6, searchRange);
  dv.setUint16(8, Math.log2(searchRange / 16));
  dv.setUint16(10, count * 16 - searchRange);
  let headAt = -1;
  tables.forEach((t, i) => {
    const rec = 12 + i * 16;
    for (let k = 0; k < 4; k++) out[rec + k] = t.tag.charCodeAt(k);
    out.set(t.data, offsets[i]!);
    if (t.tag === "head" && t.data.length >= 12) {
      headAt = offsets[i]!;
      dv.setUint32(headAt + 8, 0); // the adjustment is left out of every checksum
    }
    dv.setUint32(rec + 4, checksum(out.subarray(offsets[i]!, offsets[i]! + t.data.length)));
    dv.setUint32(rec + 8, offsets[i]!);
    dv.setUint32(rec + 12, t.data.length);
  });
  if (headAt >= 0) dv.setUint32(headAt + 8, (0xb1b0afba - checksum(out)) >>> 0);
  return out;
}

/** The font with a Unicode cmap and a name table when it has no cmap; otherwise the font unchanged. */
export function withUnicodeCmap(
  font: Uint8Array,
  toUnicode: ToUnicodeMap,
  family: string,
  weight: string,
  style: string,
): Uint8Array {
  const tables = readTables(font);
  if (!tables || tables.some((t) => t.tag === "cmap")) return font;
  const byUnicode = new Map<number, number>();
  for (const [, code, text] of toUnicode.entries()) {
    if (text.length !== 1 || byUnicode.size >= MAX_CMAP_MAPPINGS) continue;
    const unicode = text.charCodeAt(0);
    if (unicode === 0xffff || byUnicode.has(unicode) || code > 0xffff) continue;
    byUnicode.set(unicode, code);
  }
  if (byUnicode.size === 0) return font;
  const pairs = [...byUnicode].sort((a, b) => a[0] - b[0]);
  const kept = tables.filter((t) => t.tag !== "name");
  kept.push({ tag: "cmap", data: cmapTable(pairs) }, { tag: "name", data: nameTable(family, weight, style) });
  return writeFont(kept, font);
}

export { checksum as fontTableChecksum };
