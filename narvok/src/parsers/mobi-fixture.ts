// Builds MOBI files for tests: a Palm database around given records, record 0 with PalmDOC/MOBI/EXTH headers,
// a PalmDOC compressor, trailing entries and a trivial HUFF/CDIC codebook where every byte codes itself.

export function concatBytes(...parts: (Uint8Array | number[])[]): Uint8Array {
  const total = parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

export function be32(value: number): number[] {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

export function be16(value: number): number[] {
  return [(value >>> 8) & 0xff, value & 0xff];
}

export const ascii = (text: string): Uint8Array => new TextEncoder().encode(text);

/** A Palm database of type BOOKMOBI; `offsets` overrides the record list for hostile files. */
export function buildPdb(records: Uint8Array[], offsets?: number[]): Uint8Array {
  const header = new Uint8Array(78);
  header.set(ascii("Test Book"), 0);
  header.set(ascii("BOOKMOBI"), 60);
  header.set(be16(records.length), 76);
  let position = 78 + records.length * 8 + 2;
  const list: number[] = [];
  records.forEach((record, i) => {
    list.push(...be32(offsets?.[i] ?? position), 0, 0, 0, i);
    position += record.length;
  });
  return concatBytes(header, list, [0, 0], ...records);
}

export interface Record0Options {
  compression?: number;
  numTextRecords?: number;
  encryption?: number;
  magic?: string;
  version?: number;
  encoding?: number;
  uid?: number;
  title?: string;
  localeLanguage?: number;
  localeRegion?: number;
  resourceStart?: number;
  huffcdic?: number;
  numHuffcdic?: number;
  trailingFlags?: number;
  indx?: number;
  exth?: [type: number, value: string | number | Uint8Array][];
  exthMagic?: string;
  fdst?: number;
  frag?: number;
  skel?: number;
  guide?: number;
}

const MOBI_LENGTH = 264;

export function buildRecord0(options: Record0Options = {}): Uint8Array {
  const head = new Uint8Array(16 + MOBI_LENGTH);
  const view = new DataView(head.buffer);
  view.setUint16(0, options.compression ?? 2);
  view.setUint16(8, options.numTextRecords ?? 1);
  view.setUint16(10, 4096);
  view.setUint16(12, options.encryption ?? 0);
  head.set(ascii(options.magic ?? "MOBI"), 16);
  view.setUint32(20, MOBI_LENGTH);
  view.setUint32(24, 2);
  view.setUint32(28, options.encoding ?? 65001);
  view.setUint32(32, options.uid ?? 12345);
  view.setUint32(36, options.version ?? 6);
  head[94] = options.localeRegion ?? 0;
  head[95] = options.localeLanguage ?? 0;
  view.setUint32(108, options.resourceStart ?? 0xffffffff);
  view.setUint32(112, options.huffcdic ?? 0xffffffff);
  view.setUint32(116, options.numHuffcdic ?? 0);
  view.setUint32(128, options.exth ? 0x50 : 0);
  view.setUint32(192, options.fdst ?? 0xffffffff);
  view.setUint32(240, options.trailingFlags ?? 0);
  view.setUint32(244, options.indx ?? 0xffffffff);
  view.setUint32(248, options.frag ?? 0xffffffff);
  view.setUint32(252, options.skel ?? 0xffffffff);
  view.setUint32(260, options.guide ?? 0xffffffff);
  const entries = (options.exth ?? []).map(([type, value]) => {
    const data =
      typeof value === "number" ? new Uint8Array(be32(value)) : typeof value === "string" ? ascii(value) : value;
    return concatBytes(be32(type), be32(data.length + 8), data);
  });
  const exthBody = concatBytes(...entries);
  const exth = options.exth
    ? concatBytes(ascii(options.exthMagic ?? "EXTH"), be32(12 + exthBody.length), be32(entries.length), exthBody)
    : new Uint8Array(0);
  const title = ascii(options.title ?? "Header Title");
  view.setUint32(84, head.length + exth.length);
  view.setUint32(88, title.length);
  return concatBytes(head, exth, title, [0, 0]);
}

/** Writes a back-reference of `length` bytes from `distance` back. */
function pushBackReference(out: number[], distance: number, length: number): void {
  const value = 0x8000 | (distance << 3) | (length - 3);
  out.push(value >> 8, value & 0xff);
}

/** Writes the byte at `i` (with the next one, as a space pair) uncompressed; returns where the next token starts. */
function pushUnmatched(out: number[], data: Uint8Array, i: number): number {
  const byte = data[i]!;
  const next = data[i + 1];
  if (byte === 0x20 && next !== undefined && next >= 0x40 && next <= 0x7f) {
    out.push(next ^ 0x80);
    return i + 2;
  }
  if ((byte >= 0x01 && byte <= 0x08) || byte >= 0x80) out.push(1, byte);
  else out.push(byte);
  return i + 1;
}

/** A greedy PalmDOC compressor using every code form, so the decompressor meets each of them. */
export function compressPalmDoc(data: Uint8Array): Uint8Array {
  const out: number[] = [];
  let i = 0;
  while (i < data.length) {
    let bestLength = 0;
    let bestDistance = 0;
    for (let distance = 1; distance <= Math.min(i, 2047); distance++) {
      let length = 0;
      while (length < 10 && i + length < data.length && data[i + length - distance] === data[i + length]) length++;
      if (length > bestLength) [bestLength, bestDistance] = [length, distance];
    }
    if (bestLength >= 3) {
      pushBackReference(out, bestDistance, bestLength);
      i += bestLength;
    } else i = pushUnmatched(out, data, i);
  }
  return new Uint8Array(out);
}

/**
 * PalmDOC compression fast enough for a book of megabytes: back-references found through a table of the last place
 * of every three bytes, rather than by trying every distance.
 */
export function compressPalmDocQuickly(data: Uint8Array): Uint8Array {
  const out: number[] = [];
  const last = new Map<number, number>();
  let i = 0;
  while (i < data.length) {
    if (i + 3 <= data.length) {
      const key = (data[i]! << 16) | (data[i + 1]! << 8) | data[i + 2]!;
      const j = last.get(key);
      last.set(key, i);
      if (j !== undefined && i - j <= 2047) {
        let length = 3;
        while (length < 10 && i + length < data.length && data[j + length] === data[i + length]) length++;
        pushBackReference(out, i - j, length);
        i += length;
        continue;
      }
    }
    i = pushUnmatched(out, data, i);
  }
  return new Uint8Array(out);
}

/** Appends a multibyte tail of `multibyte` extra bytes (when given) and then one trailing entry per payload. */
export function withTrailingEntries(record: Uint8Array, entries: Uint8Array[], multibyte?: number): Uint8Array {
  const parts: (Uint8Array | number[])[] = [record];
  if (multibyte !== undefined) parts.push(new Array(multibyte).fill(0xaa), [multibyte & 3]);
  for (const entry of entries) parts.push(entry, [0x80 | (entry.length + 1)]);
  return concatBytes(...parts);
}

/** HUFF and CDIC records where byte b codes dictionary entry b; `entries` overrides single entries. */
export function buildHuffCdic(entries: Record<number, { bytes: Uint8Array; plain: boolean }> = {}): Uint8Array[] {
  const table1: number[] = [];
  for (let i = 0; i < 256; i++) table1.push(...be32((((2 * i) << 8) | 0x80 | 8) >>> 0));
  const huff = concatBytes(ascii("HUFF"), be32(16), be32(16), be32(16 + 1024), table1, new Array(256).fill(0));
  const offsets: number[] = [];
  const bodies: number[] = [];
  for (let k = 0; k < 256; k++) {
    const entry = entries[k] ?? { bytes: new Uint8Array([k]), plain: true };
    offsets.push(...be16(512 + bodies.length));
    bodies.push(...be16(entry.bytes.length | (entry.plain ? 0x8000 : 0)), ...entry.bytes);
  }
  const cdic = concatBytes(ascii("CDIC"), be32(16), be32(256), be32(8), offsets, bodies);
  return [huff, cdic];
}

export interface IndexFixtureEntry {
  name: string;
  tags: Record<number, number[]>;
}

function varint(value: number): number[] {
  const bytes = [value & 0x7f];
  for (let v = Math.floor(value / 128); v > 0; v = Math.floor(v / 128)) bytes.unshift(v & 0x7f);
  bytes[bytes.length - 1]! |= 0x80;
  return bytes;
}

function indxHeader(length: number, idxt: number, numRecords: number, numCncx: number): Uint8Array {
  const header = new Uint8Array(length);
  const view = new DataView(header.buffer);
  header.set(ascii("INDX"), 0);
  view.setUint32(4, length);
  view.setUint32(20, idxt);
  view.setUint32(24, numRecords);
  view.setUint32(28, 65001);
  view.setUint32(52, numCncx);
  return header;
}

type TagLayout = [tag: number, valuesPerEntry: number][];
/** The tag layouts of a KF8 book's skeleton, fragment and table-of-contents indexes. */
export const KF8_SKELETON_TAGS: TagLayout = [
  [1, 1],
  [6, 2],
];
export const KF8_FRAGMENT_TAGS: TagLayout = [
  [2, 1],
  [4, 1],
  [6, 2],
];
export const KF8_NCX_TAGS: TagLayout = [
  [1, 1],
  [3, 1],
  [4, 1],
  [6, 2],
];

/** Records of one INDX index: the header with TAGX, one entry record and, when labels are given, one CNCX record. */
export function buildIndexRecords(
  tags: [tag: number, valuesPerEntry: number][],
  entries: IndexFixtureEntry[],
  labels?: string[],
): { records: Uint8Array[]; cncxOffsets: number[] } {
  const tagx = concatBytes(
    ascii("TAGX"),
    be32(12 + (tags.length + 1) * 4),
    be32(1),
    tags.flatMap(([tag, vpe], i) => [tag, vpe, 1 << i, 0]),
    [0, 0, 0, 1],
  );
  const head = concatBytes(indxHeader(192, 0, 1, labels ? 1 : 0), tagx);
  const bodies = entries.map((entry) => {
    let control = 0;
    const values: number[] = [];
    tags.forEach(([tag], i) => {
      const list = entry.tags[tag];
      if (!list) return;
      control |= 1 << i;
      for (const value of list) values.push(...varint(value));
    });
    const name = ascii(entry.name);
    return [name.length, ...name, control, ...values];
  });
  const positions: number[] = [];
  let position = 192;
  for (const body of bodies) {
    positions.push(position);
    position += body.length;
  }
  const entryRecord = concatBytes(
    indxHeader(192, position, entries.length, 0),
    bodies.flat(),
    ascii("IDXT"),
    positions.flatMap(be16),
  );
  const records = [head, entryRecord];
  const cncxOffsets: number[] = [];
  if (labels) {
    const parts: number[] = [];
    for (const label of labels) {
      cncxOffsets.push(parts.length);
      const bytes = ascii(label);
      parts.push(...varint(bytes.length), ...bytes);
    }
    records.push(new Uint8Array(parts));
  }
  return { records, cncxOffsets };
}
