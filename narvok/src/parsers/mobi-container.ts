// One opened MOBI, AZW or AZW3 file: the chosen book part (MOBI 6, or KF8 at record 0 or after the boundary),
// its text decoding, records and resources by index, the NCX index, metadata and the cover. The book builders
// for MOBI 6 and KF8 read everything through this object.
import { ParseError } from "../core/errors";
import { contributors } from "../core/metadata";
import type { BlobLike, BookMetadata } from "../core/model";
import { unescapeEntities } from "../core/text-utils";
import { makeBlob, readBytes } from "./blob";
import {
  decompressNone,
  decompressPalmDoc,
  huffCdicDecompressor,
  trailingEntryStripper,
  type Decompress,
} from "./mobi-decompress";
import { parseBookHeaders, parseKf8Header, type ExthValue, type MobiHeaders } from "./mobi-headers";
import { buildNcx, readIndex, type IndexTable, type NcxEntry } from "./mobi-index";
import {
  asciiAt,
  mobiError,
  NONE_INDEX,
  readPdbFile,
  readPdbRecord,
  u32,
  type PdbFile,
  type PdbInfo,
} from "./mobi-pdb";

export type Unzlib = (data: Uint8Array) => Uint8Array;

export interface MobiOpenOptions {
  unzlib?: Unzlib;
  /** False keeps a combined file on its MOBI 6 part and ignores the KF8 boundary. */
  kf8?: boolean;
}

const FONT_KEY_BYTES = 16;

/** File bytes from offset `start` on. */
interface TextSpan {
  start: number;
  bytes: Uint8Array;
}

export function textDecoderFor(encoding: number | undefined): TextDecoder {
  return new TextDecoder(encoding === 1252 ? "windows-1252" : "utf-8");
}

function validIndex(value: ExthValue | Uint8Array[] | number | undefined): number | undefined {
  return typeof value === "number" && value < NONE_INDEX ? value : undefined;
}

export class MobiContainer {
  readonly pdb: PdbFile;
  readonly headers: MobiHeaders;
  readonly isKf8: boolean;
  readonly startRecord: number;
  readonly resourceStart: number;
  readonly unzlib: Unzlib | undefined;
  private readonly decoder: TextDecoder;
  private readonly encoder = new TextEncoder();
  private readonly decompress: Decompress;
  private readonly stripTrailing: (record: Uint8Array) => Uint8Array;
  /** Null once released: later reads (a KF8 book's trailing flows) go record by record. */
  private textSpan: Promise<TextSpan | undefined> | undefined | null;

  private constructor(
    pdb: PdbFile,
    headers: MobiHeaders,
    startRecord: number,
    resourceStart: number,
    decompress: Decompress,
    unzlib: Unzlib | undefined,
  ) {
    this.pdb = pdb;
    this.headers = headers;
    this.isKf8 = (headers.mobi.version ?? 0) >= 8 || headers.kf8 !== undefined;
    this.startRecord = startRecord;
    this.resourceStart = resourceStart;
    this.decompress = decompress;
    this.unzlib = unzlib;
    this.decoder = textDecoderFor(headers.mobi.encoding);
    this.stripTrailing = trailingEntryStripper(headers.mobi.trailingFlags ?? 0);
  }

  /** Reads the record table and headers and picks the book part; the KF8 part wins when it opens. */
  static async open(file: BlobLike, options: MobiOpenOptions = {}): Promise<MobiContainer> {
    const pdb = await readPdbFile(file);
    let headers = parseBookHeaders(await readPdbRecord(pdb, 0));
    const resourceStart = headers.mobi.resourceStart ?? NONE_INDEX;
    let startRecord = 0;
    const boundary = validIndex(headers.exth?.["boundary"]);
    if ((headers.mobi.version ?? 0) < 8 && boundary !== undefined && options.kf8 !== false) {
      try {
        const record = await readPdbRecord(pdb, boundary);
        const kf8 = parseBookHeaders(record);
        headers = { ...kf8, kf8: kf8.kf8 ?? parseKf8Header(record) };
        startRecord = boundary;
      } catch (error) {
        console.warn("Failed to open KF8; falling back to MOBI", error);
      }
    }
    const decompress = await chooseDecompression(pdb, headers, startRecord);
    return new MobiContainer(pdb, headers, startRecord, resourceStart, decompress, options.unzlib);
  }

  get pdbInfo(): PdbInfo {
    return this.pdb.info;
  }

  get numRecords(): number {
    return this.pdb.info.numRecords;
  }

  get numTextRecords(): number {
    return this.headers.palmdoc.numTextRecords ?? 0;
  }

  decode(bytes: Uint8Array): string {
    return this.decoder.decode(bytes);
  }

  encode(text: string): Uint8Array {
    return this.encoder.encode(text);
  }

  loadRecord(index: number): Promise<Uint8Array> {
    return readPdbRecord(this.pdb, this.startRecord + index);
  }

  async loadMagic(index: number): Promise<string> {
    const record = this.pdb.records[this.startRecord + index];
    if (!record) throw mobiError("Record index out of bounds");
    const bytes = new Uint8Array(
      await this.pdb.file.slice(record.start, Math.min(record.end, record.start + 4)).arrayBuffer(),
    );
    return asciiAt(bytes, 0, 4);
  }

  /** Text record `index` (0-based), trailing entries stripped and decompressed. */
  async loadText(index: number): Promise<Uint8Array> {
    if (!Number.isInteger(index) || index < 0 || index >= this.numTextRecords) {
      throw mobiError("Record index out of bounds");
    }
    const record = this.pdb.records[this.startRecord + index + 1];
    const span = this.textSpan === null ? undefined : await (this.textSpan ??= this.readTextSpan());
    const inSpan = record && span && record.start >= span.start && record.end <= span.start + span.bytes.length;
    const bytes = inSpan
      ? span.bytes.subarray(record.start - span.start, record.end - span.start)
      : await this.loadRecord(index + 1);
    return this.decompress(this.stripTrailing(bytes));
  }

  /**
   * The bytes from the first text record to the end of the last, read at once: the text is read whole before a
   * book opens, and each range read of a page's file is a round trip of its own (thousands for a large book). A
   * record that lies outside this range (offsets out of order) is read by itself.
   */
  private async readTextSpan(): Promise<TextSpan | undefined> {
    const first = this.pdb.records[this.startRecord + 1];
    const last = this.pdb.records[this.startRecord + this.numTextRecords];
    if (!first || !last || last.end <= first.start) return undefined;
    try {
      return { start: first.start, bytes: await readBytes(this.pdb.file, first.start, last.end) };
    } catch {
      return undefined; // each record is then read, and fails, by itself
    }
  }

  /** Drops the text bytes read at once; the builders call it once the book is open and its text held. */
  releaseTextSpan(): void {
    this.textSpan = null;
  }

  /** Resource record `index`: fonts are de-obfuscated and inflated, media records lose their 12-byte header. */
  async loadResource(index: number): Promise<Uint8Array> {
    const record = await readPdbRecord(this.pdb, this.resourceStart + index);
    const magic = asciiAt(record, 0, 4);
    if (magic === "FONT") return this.decodeFont(record);
    if (magic === "VIDE" || magic === "AUDI") return record.subarray(12);
    return record;
  }

  private decodeFont(record: Uint8Array): Uint8Array {
    const flags = u32(record, 8) ?? 0;
    const dataStart = Math.min(u32(record, 12) ?? record.length, record.length);
    const keyLength = u32(record, 16) ?? 0;
    const keyStart = u32(record, 20) ?? 0;
    let data: Uint8Array = record.slice(dataStart);
    if (flags & 0x2) {
      const key = record.subarray(Math.min(keyStart, record.length), Math.min(keyStart + keyLength, record.length));
      if (key.length > 0) {
        const count = Math.min(keyLength === FONT_KEY_BYTES ? 1024 : 1040, data.length);
        for (let i = 0; i < count; i++) data[i] = data[i]! ^ key[i % key.length]!;
      }
    }
    if (flags & 0x1 && this.unzlib) {
      try {
        data = this.unzlib(data);
      } catch (error) {
        console.warn("Failed to decompress font", error);
      }
    }
    return data;
  }

  readIndex(index: number): Promise<IndexTable> {
    return readIndex((i) => this.loadRecord(i), index, textDecoderFor);
  }

  async getNCX(): Promise<NcxEntry[] | undefined> {
    const indx = this.headers.mobi.indx;
    if (indx === undefined || indx === NONE_INDEX) return undefined;
    return buildNcx(await this.readIndex(indx));
  }

  private exthText(key: string): string | undefined {
    const value = this.headers.exth?.[key];
    return value instanceof Uint8Array ? this.decode(value) : undefined;
  }

  private exthTexts(key: string): string[] | undefined {
    const value = this.headers.exth?.[key];
    return Array.isArray(value) ? value.map((bytes) => this.decode(bytes)) : undefined;
  }

  getMetadata(): BookMetadata {
    const { mobi } = this.headers;
    const metadata: BookMetadata = {};
    if (mobi.uid !== undefined) metadata.identifier = String(mobi.uid);
    metadata.title = unescapeEntities(this.exthText("title") ?? this.decode(mobi.title));
    const creators = this.exthTexts("creator");
    if (creators) metadata.author = contributors(creators.map(unescapeEntities));
    const publisher = this.exthText("publisher");
    if (publisher !== undefined) metadata.publisher = unescapeEntities(publisher);
    const language = this.exthTexts("language")?.[0] ?? mobi.language;
    if (language !== undefined) metadata.language = language;
    const date = this.exthText("date");
    if (date !== undefined) metadata.published = date;
    const description = this.exthText("description");
    if (description !== undefined) metadata.description = unescapeEntities(description);
    const rights = this.exthText("rights");
    if (rights !== undefined) metadata.rights = unescapeEntities(rights);
    const subjects = this.exthTexts("subject");
    if (subjects) metadata.subject = subjects.map(unescapeEntities);
    const contributorNames = this.exthTexts("contributor");
    if (contributorNames) metadata.contributor = contributors(contributorNames);
    return metadata;
  }

  async getCover(): Promise<BlobLike | undefined> {
    const index = validIndex(this.headers.exth?.["coverOffset"]) ?? validIndex(this.headers.exth?.["thumbnailOffset"]);
    if (index === undefined) return undefined;
    return makeBlob(await this.loadResource(index));
  }
}

async function chooseDecompression(pdb: PdbFile, headers: MobiHeaders, startRecord: number): Promise<Decompress> {
  const compression = headers.palmdoc.compression;
  if (compression === 1) return decompressNone;
  if (compression === 2) return decompressPalmDoc;
  if (compression === 0x4448) {
    const first = headers.mobi.huffcdic ?? NONE_INDEX;
    const count = headers.mobi.numHuffcdic ?? 0;
    if (first === NONE_INDEX || count < 1 || count > pdb.records.length) throw mobiError("Invalid HUFF record");
    const records: Uint8Array[] = [];
    for (let i = 0; i < count; i++) records.push(await readPdbRecord(pdb, startRecord + first + i));
    return huffCdicDecompressor(records);
  }
  throw new ParseError(`Unknown compression type: ${compression}`, "mobi");
}
