// INDX index tables of MOBI books (with their TAGX tag layout and CNCX string records) and the NCX table of
// contents built from one. Counts and positions come from the file, so every one is checked against its record.
import { asciiAt, mobiError, u16, u32 } from "./mobi-pdb";

export interface IndexEntry {
  name: string;
  tagMap: Record<number, number[]>;
}

export interface IndexTable {
  table: IndexEntry[];
  cncx: Map<number, string>;
}

export interface NcxEntry {
  index: number;
  offset?: number;
  size?: number;
  label: string;
  headingLevel: number;
  pos?: number[];
  parent?: number;
  firstChild?: number;
  lastChild?: number;
  children?: NcxEntry[];
}

interface IndxHeader {
  length: number;
  idxt: number;
  numRecords: number;
  encoding: number;
  numCncx: number;
}

interface TagEntry {
  tag: number;
  valuesPerEntry: number;
  mask: number;
  endFlag: number;
}

/** A forward variable-width number: up to 4 bytes, the last one marked by bit 0x80. */
export function readVarForward(bytes: Uint8Array, offset: number): { value: number; length: number } {
  let value = 0;
  let length = 0;
  while (length < 4 && offset + length < bytes.length) {
    const byte = bytes[offset + length++]!;
    value = value * 128 + (byte & 0x7f);
    if (byte & 0x80) break;
  }
  return { value, length };
}

function parseIndxHeader(record: Uint8Array): IndxHeader {
  if (asciiAt(record, 0, 4) !== "INDX") throw mobiError("Invalid INDX record");
  return {
    length: u32(record, 4) ?? 0,
    idxt: u32(record, 20) ?? 0,
    numRecords: u32(record, 24) ?? 0,
    encoding: u32(record, 28) ?? 0,
    numCncx: u32(record, 52) ?? 0,
  };
}

function parseTagx(record: Uint8Array, start: number): { numControlBytes: number; tags: TagEntry[] } {
  if (asciiAt(record, start, 4) !== "TAGX") throw mobiError("Invalid TAGX section");
  const length = Math.min(u32(record, start + 4) ?? 0, record.length - start);
  const numControlBytes = u32(record, start + 8) ?? 0;
  const tags: TagEntry[] = [];
  for (let p = start + 12; p + 4 <= start + length; p += 4) {
    tags.push({ tag: record[p]!, valuesPerEntry: record[p + 1]!, mask: record[p + 2]!, endFlag: record[p + 3]! });
  }
  return { numControlBytes, tags };
}

function bitCount(value: number): number {
  let count = 0;
  for (let v = value; v; v >>>= 1) count += v & 1;
  return count;
}

function trailingZeros(value: number): number {
  let count = 0;
  for (let v = value; v && !(v & 1); v >>>= 1) count++;
  return count;
}

function readEntryTags(
  record: Uint8Array,
  start: number,
  numControlBytes: number,
  tags: TagEntry[],
): Record<number, number[]> {
  const controls = record.subarray(start, start + numControlBytes);
  let position = start + numControlBytes;
  let control = 0;
  const layout: { tag: number; groups?: number; byteLength?: number; valuesPerEntry: number }[] = [];
  for (const entry of tags) {
    if (entry.endFlag & 1) {
      control++;
      continue;
    }
    const masked = (controls[control] ?? 0) & entry.mask;
    if (masked === entry.mask && bitCount(entry.mask) > 1) {
      const { value, length } = readVarForward(record, position);
      position += length;
      layout.push({ tag: entry.tag, byteLength: value, valuesPerEntry: entry.valuesPerEntry });
    } else if (masked === entry.mask) {
      layout.push({ tag: entry.tag, groups: 1, valuesPerEntry: entry.valuesPerEntry });
    } else {
      layout.push({
        tag: entry.tag,
        groups: masked >> trailingZeros(entry.mask),
        valuesPerEntry: entry.valuesPerEntry,
      });
    }
  }
  const tagMap: Record<number, number[]> = {};
  for (const { tag, groups, byteLength, valuesPerEntry } of layout) {
    const values: number[] = [];
    if (byteLength !== undefined) {
      const end = Math.min(record.length, position + byteLength);
      while (position < end) {
        const { value, length } = readVarForward(record, position);
        values.push(value);
        position += length;
      }
    } else {
      // Each value takes at least one byte, so the count can never exceed what is left of the record.
      const wanted = Math.min((groups ?? 0) * valuesPerEntry, record.length - position);
      for (let n = 0; n < wanted && position < record.length; n++) {
        const { value, length } = readVarForward(record, position);
        values.push(value);
        position += length;
      }
    }
    tagMap[tag] = values;
  }
  return tagMap;
}

/** Reads the index whose INDX header is at `index`; `loadRecord` gives records of the book part. */
export async function readIndex(
  loadRecord: (i: number) => Promise<Uint8Array>,
  index: number,
  decoderFor: (encoding: number) => TextDecoder,
): Promise<IndexTable> {
  const first = await loadRecord(index);
  const header = parseIndxHeader(first);
  const { numControlBytes, tags } = parseTagx(first, header.length);
  const decoder = decoderFor(header.encoding);
  const utf8 = new TextDecoder("utf-8");
  const cncx = new Map<number, string>();
  for (let p = 0; p < header.numCncx; p++) {
    const record = await loadRecord(index + header.numRecords + 1 + p);
    let position = 0;
    while (position < record.length) {
      const begin = position;
      const { value, length } = readVarForward(record, position);
      if (length === 0) break;
      position += length;
      cncx.set(p * 0x10000 + begin, decoder.decode(record.subarray(position, position + value)));
      position += value;
    }
  }
  const table: IndexEntry[] = [];
  for (let p = 0; p < header.numRecords; p++) {
    const record = await loadRecord(index + 1 + p);
    const entries = parseIndxHeader(record);
    for (let e = 0; e < entries.numRecords; e++) {
      const start = u16(record, entries.idxt + 4 + 2 * e);
      if (start === undefined || start >= record.length) break;
      const nameLength = record[start]!;
      const name = utf8.decode(record.subarray(start + 1, start + 1 + nameLength));
      table.push({ name, tagMap: readEntryTags(record, start + 1 + nameLength, numControlBytes, tags) });
    }
  }
  return { table, cncx };
}

export function buildNcx({ table, cncx }: IndexTable): NcxEntry[] {
  const entries = table.map(({ tagMap }, index): NcxEntry => {
    const entry: NcxEntry = {
      index,
      label: tagMap[3] ? (cncx.get(tagMap[3][0]!) ?? "") : "",
      headingLevel: tagMap[4]?.[0] ?? 0,
    };
    if (tagMap[1]?.length) entry.offset = tagMap[1][0];
    if (tagMap[2]?.length) entry.size = tagMap[2][0];
    if (tagMap[6]) entry.pos = tagMap[6];
    if (tagMap[21]?.length) entry.parent = tagMap[21][0];
    if (tagMap[22]?.length) entry.firstChild = tagMap[22][0];
    if (tagMap[23]?.length) entry.lastChild = tagMap[23][0];
    return entry;
  });
  const byParent = new Map<number, NcxEntry[]>();
  for (const entry of entries) {
    if (entry.parent === undefined || entry.parent === entry.index) continue;
    const siblings = byParent.get(entry.parent) ?? [];
    siblings.push(entry);
    byParent.set(entry.parent, siblings);
  }
  // Children are attached top-down from the level-0 entries only, so a parent cycle in a hostile index is never
  // walked twice.
  const visited = new Set<number>();
  const attach = (entry: NcxEntry): void => {
    if (visited.has(entry.index)) return;
    visited.add(entry.index);
    if (entry.firstChild === undefined) return;
    entry.children = (byParent.get(entry.index) ?? []).filter((child) => !visited.has(child.index));
    for (const child of entry.children) attach(child);
  };
  const top = entries.filter((entry) => entry.headingLevel === 0);
  for (const entry of top) attach(entry);
  return top;
}
