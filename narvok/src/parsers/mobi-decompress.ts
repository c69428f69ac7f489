// Text record decoding for MOBI books: the trailing-entry stripper, PalmDOC LZ77 and HUFF/CDIC. Output per record
// is capped, back-references must stay inside what was produced, and a dictionary entry may not refer to itself.
import { asciiAt, mobiError, u16, u32 } from "./mobi-pdb";

/** Text records hold 4 KiB of text; anything far beyond that is a hostile or broken record. */
export const MAX_TEXT_RECORD_BYTES = 64 * 1024;
const MAX_DICTIONARY_DEPTH = 32;

export type Decompress = (data: Uint8Array) => Uint8Array;

const tooLarge = () => mobiError("Text record decompresses past its size limit");

class OutputBuffer {
  bytes = new Uint8Array(4096);
  length = 0;

  push(byte: number): void {
    if (this.length >= MAX_TEXT_RECORD_BYTES) throw tooLarge();
    if (this.length === this.bytes.length) this.reserve(this.length + 1);
    this.bytes[this.length++] = byte;
  }

  append(data: Uint8Array): void {
    const end = this.length + data.length;
    if (end > MAX_TEXT_RECORD_BYTES) throw tooLarge();
    if (end > this.bytes.length) this.reserve(end);
    this.bytes.set(data, this.length);
    this.length = end;
  }

  private reserve(needed: number): void {
    let size = this.bytes.length;
    while (size < needed) size = Math.min(size * 2, MAX_TEXT_RECORD_BYTES);
    const grown = new Uint8Array(size);
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }

  result(): Uint8Array {
    return this.bytes.slice(0, this.length);
  }
}

export function decompressNone(data: Uint8Array): Uint8Array {
  if (data.length > MAX_TEXT_RECORD_BYTES) throw tooLarge();
  return data;
}

// PalmDOC decoding never nests, so every record is decoded into one buffer of the record limit and copied out at
// its actual length: no growing, and one bounds check per token rather than per byte.
const palmDocScratch = new Uint8Array(MAX_TEXT_RECORD_BYTES);

export function decompressPalmDoc(data: Uint8Array): Uint8Array {
  const out = palmDocScratch;
  let length = 0;
  for (let i = 0; i < data.length; i++) {
    const byte = data[i]!;
    if (byte >= 0x01 && byte <= 0x08) {
      // A literal run cut short by the record's end copies what is there.
      const end = Math.min(data.length, i + 1 + byte);
      if (length + end - (i + 1) > MAX_TEXT_RECORD_BYTES) throw tooLarge();
      out.set(data.subarray(i + 1, end), length);
      length += end - (i + 1);
      i = end - 1;
    } else if (byte <= 0x7f) {
      if (length >= MAX_TEXT_RECORD_BYTES) throw tooLarge();
      out[length++] = byte;
    } else if (byte <= 0xbf) {
      if (i + 1 >= data.length) break;
      const value = (byte << 8) | data[++i]!;
      const distance = (value & 0x3fff) >> 3;
      const count = (value & 7) + 3;
      if (distance === 0 || distance > length) throw mobiError("PalmDOC back-reference points before the text");
      if (length + count > MAX_TEXT_RECORD_BYTES) throw tooLarge();
      // Byte by byte: a copy may overlap what it is producing (distance below length repeats the run).
      for (let k = 0; k < count; k++, length++) out[length] = out[length - distance]!;
    } else {
      if (length + 2 > MAX_TEXT_RECORD_BYTES) throw tooLarge();
      out[length++] = 0x20;
      out[length++] = byte ^ 0x80;
    }
  }
  return out.slice(0, length);
}

/** Builds the function that removes the trailing entries that trailingFlags declares from a text record. */
export function trailingEntryStripper(trailingFlags: number): (record: Uint8Array) => Uint8Array {
  const multibyte = (trailingFlags & 1) !== 0;
  let others = 0;
  for (let flags = trailingFlags >>> 1; flags; flags >>>= 1) others += flags & 1;
  return (record) => {
    let data = record;
    for (let n = 0; n < others; n++) {
      let size = 0;
      for (const byte of data.subarray(Math.max(0, data.length - 4))) {
        size = byte & 0x80 ? byte & 0x7f : size * 128 + (byte & 0x7f);
      }
      data = data.subarray(0, Math.max(0, data.length - size));
    }
    if (multibyte && data.length > 0)
      data = data.subarray(0, Math.max(0, data.length - ((data[data.length - 1]! & 3) + 1)));
    return data;
  };
}

interface DictionaryEntry {
  bytes: Uint8Array;
  plain: boolean;
  busy: boolean;
}

/**
 * Reads the HUFF record and its CDIC records into a decoder. `records` are the HUFF record followed by every
 * CDIC record, in order.
 */
export function huffCdicDecompressor(records: Uint8Array[]): Decompress {
  const huff = records[0];
  if (!huff || asciiAt(huff, 0, 4) !== "HUFF") throw mobiError("Invalid HUFF record");
  const offset1 = u32(huff, 8) ?? 0;
  const offset2 = u32(huff, 12) ?? 0;
  if (offset1 + 256 * 4 > huff.length || offset2 + 32 * 8 > huff.length) throw mobiError("Invalid HUFF record");
  const table1: [found: boolean, codeLength: number, maximum: number][] = [];
  for (let i = 0; i < 256; i++) {
    const value = u32(huff, offset1 + i * 4)!;
    table1.push([(value & 0x80) !== 0, value & 0x1f, value >>> 8]);
  }
  const minimums = [0];
  const maximums = [0];
  for (let length = 1; length <= 32; length++) {
    minimums.push(u32(huff, offset2 + 8 * (length - 1))!);
    maximums.push(u32(huff, offset2 + 8 * (length - 1) + 4)!);
  }
  const dictionary = readDictionary(records.slice(1));

  const decode = (data: Uint8Array, out: OutputBuffer, depth: number): void => {
    if (depth > MAX_DICTIONARY_DEPTH) throw mobiError("HUFF/CDIC dictionary nests too deeply");
    const bitLength = data.length * 8;
    let position = 0;
    while (position < bitLength) {
      const window = windowAt(data, position);
      let [found, codeLength, maximum] = table1[window >>> 24]!;
      if (codeLength === 0) throw mobiError("Invalid HUFF code");
      if (!found) {
        while (codeLength < 32 && topBits(window, codeLength) < minimums[codeLength]!) codeLength++;
        maximum = maximums[codeLength]!;
      }
      position += codeLength;
      if (position > bitLength) break;
      const index = maximum - topBits(window, codeLength);
      const entry = dictionary[index];
      if (!entry) throw mobiError("HUFF code outside the CDIC dictionary");
      if (!entry.plain) {
        if (entry.busy) throw mobiError("HUFF/CDIC dictionary entry refers to itself");
        entry.busy = true;
        const inner = new OutputBuffer();
        decode(entry.bytes, inner, depth + 1);
        entry.bytes = inner.result();
        entry.plain = true;
        entry.busy = false;
      }
      out.append(entry.bytes);
    }
  };

  return (data) => {
    const out = new OutputBuffer();
    try {
      decode(data, out, 0);
    } finally {
      for (const entry of dictionary) entry.busy = false;
    }
    return out.result();
  };
}

function topBits(window: number, count: number): number {
  return count >= 32 ? window >>> 0 : window >>> (32 - count);
}

function windowAt(data: Uint8Array, bit: number): number {
  const byte = bit >>> 3;
  const shift = bit & 7;
  const at = (i: number) => data[byte + i] ?? 0;
  const high = ((at(0) << 24) | (at(1) << 16) | (at(2) << 8) | at(3)) >>> 0;
  return shift === 0 ? high : ((high << shift) | (at(4) >>> (8 - shift))) >>> 0;
}

function readDictionary(cdics: Uint8Array[]): DictionaryEntry[] {
  const entries: DictionaryEntry[] = [];
  for (const cdic of cdics) {
    if (asciiAt(cdic, 0, 4) !== "CDIC") throw mobiError("Invalid CDIC record");
    const headerLength = u32(cdic, 4) ?? 0;
    const numEntries = u32(cdic, 8) ?? 0;
    const codeLength = u32(cdic, 12) ?? 0;
    const data = cdic.subarray(Math.min(headerLength, cdic.length));
    const count = Math.min(codeLength >= 31 ? numEntries : 2 ** codeLength, numEntries - entries.length);
    for (let k = 0; k < count; k++) {
      const offset = u16(data, 2 * k);
      const word = offset === undefined ? undefined : u16(data, offset);
      if (offset === undefined || word === undefined) throw mobiError("Invalid CDIC record");
      const length = word & 0x7fff;
      if (offset + 2 + length > data.length) throw mobiError("Invalid CDIC record");
      entries.push({ bytes: data.slice(offset + 2, offset + 2 + length), plain: (word & 0x8000) !== 0, busy: false });
    }
  }
  return entries;
}
