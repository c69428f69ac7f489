// The Palm database layer under MOBI, AZW and AZW3 books: the header, the record table and range reads of
// single records. Every offset comes from the file, so each record range is clamped to the file before use.
import { CorruptedFileError } from "../core/errors";
import type { BlobLike } from "../core/model";
import { readBytes } from "./blob";

export const NONE_INDEX = 0xffffffff;
const PDB_HEADER_BYTES = 78;
const RECORD_ENTRY_BYTES = 8;

export interface PdbInfo {
  name: string;
  type: string;
  creator: string;
  numRecords: number;
}

export interface PdbRecord {
  start: number;
  end: number;
}

export interface PdbFile {
  file: BlobLike;
  info: PdbInfo;
  records: PdbRecord[];
  /** Records whose listed start lies past the end of the file (clamped to empty above): a cut-off file. */
  recordsPastEnd: number;
}

export function mobiError(message: string): CorruptedFileError {
  return new CorruptedFileError(message, "mobi");
}

export function u32(bytes: Uint8Array, offset: number): number | undefined {
  if (offset < 0 || offset + 4 > bytes.length) return undefined;
  return ((bytes[offset]! << 24) | (bytes[offset + 1]! << 16) | (bytes[offset + 2]! << 8) | bytes[offset + 3]!) >>> 0;
}

export function u16(bytes: Uint8Array, offset: number): number | undefined {
  if (offset < 0 || offset + 2 > bytes.length) return undefined;
  return (bytes[offset]! << 8) | bytes[offset + 1]!;
}

export function u8(bytes: Uint8Array, offset: number): number | undefined {
  return offset >= 0 && offset < bytes.length ? bytes[offset] : undefined;
}

export function asciiAt(bytes: Uint8Array, offset: number, length: number): string {
  let text = "";
  for (let i = offset; i < Math.min(bytes.length, offset + length); i++) text += String.fromCharCode(bytes[i]!);
  return text;
}

function trimNul(text: string): string {
  const end = text.indexOf("\0");
  return end < 0 ? text : text.slice(0, end);
}

export async function readPdbFile(file: BlobLike): Promise<PdbFile> {
  if (file.size < PDB_HEADER_BYTES) throw mobiError("File is too short for a Palm database header");
  const header = await readBytes(file, 0, PDB_HEADER_BYTES);
  const numRecords = u16(header, 76)!;
  const listEnd = PDB_HEADER_BYTES + numRecords * RECORD_ENTRY_BYTES;
  if (numRecords === 0 || listEnd > file.size) throw mobiError("Record list runs past the end of the file");
  const list = await readBytes(file, PDB_HEADER_BYTES, listEnd);
  const starts: number[] = [];
  let recordsPastEnd = 0;
  for (let i = 0; i < numRecords; i++) {
    const start = u32(list, i * RECORD_ENTRY_BYTES)!;
    if (start > file.size) recordsPastEnd++;
    starts.push(Math.min(start, file.size));
  }
  // A record ends where the next begins; offsets that go backwards give an empty record, not a negative length.
  const records = starts.map((start, i) => {
    const next = i + 1 < starts.length ? starts[i + 1]! : file.size;
    return { start, end: Math.max(start, next) };
  });
  const info: PdbInfo = {
    name: trimNul(asciiAt(header, 0, 32)),
    type: asciiAt(header, 60, 4),
    creator: asciiAt(header, 64, 4),
    numRecords,
  };
  return { file, info, records, recordsPastEnd };
}

export async function readPdbRecord(pdb: PdbFile, index: number): Promise<Uint8Array> {
  const record = Number.isInteger(index) ? pdb.records[index] : undefined;
  if (!record) throw mobiError("Record index out of bounds");
  return readBytes(pdb.file, record.start, record.end);
}
