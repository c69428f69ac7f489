// The engine's ZIP reader, through which zipped FB2, CBZ and EPUB books read their members. A well-formed
// archive is read by ranges only (tail, central directory, then each member); an unusable directory falls back
// to a scan for local headers, and a member whose directory offset is wrong is found by a one-time lazy scan.
// Inflated output is capped per member: a hostile archive must not exhaust the web view's memory.
import { narvokDebugLog } from "../core/debug";
import { AdapterRequiredError, CorruptedFileError, LimitExceededError } from "../core/errors";
import { DEFAULT_MAX_MEMBER_BYTES, readBounded } from "../core/limits";
import { makeBlob, readBytes, toBlobLike, type BlobLike } from "./blob";

export interface ZipEntry {
  offset: number;
  uncompressedSize: number;
}

export type ZipEntryMap = Map<string, ZipEntry>;

export interface ZipLoader {
  entries: { filename: string; size: number }[];
  loadText(name: string): Promise<string | null>;
  loadBlob(name: string, type?: string): Promise<Blob | BlobLike | null>;
  getSize(name: string): number;
  getComment(): Promise<string | null>;
}

export interface ZipOptions {
  /** Largest inflated member in bytes; larger members read as missing. */
  maxMemberBytes?: number;
  /** Where the central directory starts, when known: no member data lies beyond it. */
  directoryOffset?: number;
  /** Told the name of a member whose read stopped at `maxMemberBytes`; the read itself still gives null. */
  onMemberTooLarge?: (name: string) => void;
}

const LOCAL_SIG = 0x04034b50;
const CENTRAL_SIG = 0x02014b50;
const END_SIG = 0x06054b50;
const DESCRIPTOR_SIG = 0x08074b50;
const MAX_TAIL = 22 + 65535;
const SCAN_CHUNK = 262144;
const SCAN_OVERLAP = 3;
const MAX_SCANNED_NAME = 1024;
export { DEFAULT_MAX_MEMBER_BYTES };

const utf8 = new TextDecoder("utf-8");

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function decodeName(bytes: Uint8Array): string | undefined {
  const name = utf8.decode(bytes);
  return name.includes("\u0000") || name.includes("\uFFFD") ? undefined : name;
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}

const ms = (start: number) => Math.round((now() - start) * 10) / 10;

interface EndRecord {
  entryCount: number;
  directorySize: number;
  directoryOffset: number;
  comment: Uint8Array;
}

async function findEndRecord(blob: BlobLike): Promise<EndRecord | undefined> {
  const tailLength = Math.min(blob.size, MAX_TAIL);
  const tail = await readBytes(blob, blob.size - tailLength, blob.size);
  const dv = view(tail);
  for (let p = tail.length - 22; p >= 0; p--) {
    if (dv.getUint32(p, true) !== END_SIG) continue;
    const commentLength = dv.getUint16(p + 20, true);
    return {
      entryCount: dv.getUint16(p + 10, true),
      directorySize: dv.getUint32(p + 12, true),
      directoryOffset: dv.getUint32(p + 16, true),
      comment: tail.subarray(p + 22, Math.min(tail.length, p + 22 + commentLength)),
    };
  }
  return undefined;
}

export async function readCentralDirectory(blob: BlobLike): Promise<ZipEntryMap | null> {
  return (await readDirectory(blob))?.entries ?? null;
}

async function readDirectory(blob: BlobLike): Promise<{ entries: ZipEntryMap; directoryOffset: number } | null> {
  const end = await findEndRecord(blob);
  if (!end) return null;
  const { entryCount, directorySize, directoryOffset } = end;
  if (entryCount === 0 || entryCount === 0xffff || directorySize === 0) return null;
  if (directoryOffset + directorySize > blob.size) return null;
  const directory = await readBytes(blob, directoryOffset, directoryOffset + directorySize);
  const dv = view(directory);
  const entries: ZipEntryMap = new Map();
  let p = 0;
  for (let i = 0; i < entryCount; i++) {
    if (p + 46 > directory.length || dv.getUint32(p, true) !== CENTRAL_SIG) return null;
    const nameLength = dv.getUint16(p + 28, true);
    const headerLength = 46 + nameLength + dv.getUint16(p + 30, true) + dv.getUint16(p + 32, true);
    if (nameLength === 0 || p + headerLength > directory.length) return null;
    const name = decodeName(directory.subarray(p + 46, p + 46 + nameLength));
    if (name !== undefined) {
      entries.delete(name);
      entries.set(name, { offset: dv.getUint32(p + 42, true), uncompressedSize: dv.getUint32(p + 24, true) });
    }
    p += headerLength;
  }
  return entries.size > 0 ? { entries, directoryOffset } : null;
}

async function mergeDirectoryInto(blob: BlobLike, entries: ZipEntryMap): Promise<void> {
  const end = await findEndRecord(blob);
  if (!end) return;
  let p = end.directoryOffset;
  for (let i = 0; i < end.entryCount; i++) {
    if (p + 46 > blob.size) return;
    const header = await readBytes(blob, p, p + 46);
    const dv = view(header);
    if (dv.getUint32(0, true) !== CENTRAL_SIG) return;
    const nameLength = dv.getUint16(28, true);
    if (p + 46 + nameLength > blob.size) return;
    const name = utf8.decode(await readBytes(blob, p + 46, p + 46 + nameLength));
    const size = dv.getUint32(24, true);
    const known = entries.get(name);
    if (known) known.uncompressedSize = size;
    else entries.set(name, { offset: dv.getUint32(42, true), uncompressedSize: size });
    p += 46 + nameLength + dv.getUint16(30, true) + dv.getUint16(32, true);
  }
}

export async function scanLocalHeaders(blob: BlobLike): Promise<ZipEntryMap> {
  const positions: number[] = [];
  for (let start = 0; start < blob.size; start += SCAN_CHUNK - SCAN_OVERLAP) {
    const chunk = await readBytes(blob, start, Math.min(blob.size, start + SCAN_CHUNK));
    // A chunk examines every position with four bytes inside it; the last three positions of one chunk are the
    // first three of the next, so each position is examined exactly once.
    for (let i = 0; i + 3 < chunk.length; i++) {
      if (chunk[i] === 0x50 && chunk[i + 1] === 0x4b && chunk[i + 2] === 3 && chunk[i + 3] === 4)
        positions.push(start + i);
    }
    if (start + SCAN_CHUNK >= blob.size) break;
  }
  const entries: ZipEntryMap = new Map();
  for (const position of positions) {
    if (position + 30 > blob.size) continue;
    const header = await readBytes(blob, position, position + 30);
    const dv = view(header);
    if (dv.getUint32(0, true) !== LOCAL_SIG) continue;
    const nameLength = dv.getUint16(26, true);
    if (nameLength === 0 || nameLength > MAX_SCANNED_NAME || position + 30 + nameLength > blob.size) continue;
    const name = decodeName(await readBytes(blob, position + 30, position + 30 + nameLength));
    if (name === undefined) continue;
    entries.delete(name);
    entries.set(name, { offset: position, uncompressedSize: dv.getUint32(22, true) });
  }
  await mergeDirectoryInto(blob, entries);
  return entries;
}

async function descriptorSize(
  blob: BlobLike,
  dataStart: number,
  offset: number,
  entries: ZipEntryMap,
  directoryOffset: number | undefined,
): Promise<number> {
  // The central directory also ends the data of the last member; without it a signature-less descriptor of
  // the last member would never be found and the directory's bytes would be read as member data.
  let end =
    directoryOffset !== undefined && directoryOffset > offset && directoryOffset <= blob.size
      ? directoryOffset
      : blob.size;
  for (const entry of entries.values()) if (entry.offset > offset && entry.offset < end) end = entry.offset;
  if (end <= dataStart) throw new CorruptedFileError("No data between headers", "zip");
  const span = await readBytes(blob, dataStart, end);
  const dv = view(span);
  for (let p = span.length - 16; p >= 0; p--) {
    if (dv.getUint32(p, true) === DESCRIPTOR_SIG) return dv.getUint32(p + 8, true);
  }
  for (let p = span.length - 12; p >= 0; p--) {
    const size = dv.getUint32(p + 4, true);
    if (size + 12 === span.length || size + 16 === span.length) return size;
  }
  return span.length;
}

function tooLarge(): LimitExceededError {
  return new LimitExceededError("Member is larger than the engine reads", "zip-member");
}

const isTooLarge = (error: unknown) => (error as { code?: unknown } | null)?.code === "LIMIT_EXCEEDED";

function inflateWithStream(data: BlobLike, limit: number): Promise<Uint8Array> {
  const stream = data.stream!().pipeThrough(
    new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>,
  );
  return readBounded(stream, limit, tooLarge);
}

async function inflateWithFflate(bytes: Uint8Array, limit: number): Promise<Uint8Array> {
  let inflate: typeof import("../core/inflate");
  try {
    inflate = await import("../core/inflate");
  } catch {
    throw new AdapterRequiredError("DecompressionStream API or fflate");
  }
  try {
    return inflate.inflateRawBounded(bytes, limit, tooLarge);
  } catch (error) {
    if (isTooLarge(error)) throw error;
    throw new AdapterRequiredError("DecompressionStream API or fflate");
  }
}

/** Reads one member's bytes from its local header; `entries` lets a data-descriptor member find its end. */
export async function readZipMember(
  blob: BlobLike,
  offset: number,
  entries?: ZipEntryMap,
  options: ZipOptions = {},
): Promise<Uint8Array> {
  const limit = options.maxMemberBytes ?? DEFAULT_MAX_MEMBER_BYTES;
  const header = await readBytes(blob, offset, offset + 30);
  if (header.length < 30 || view(header).getUint32(0, true) !== LOCAL_SIG) {
    throw new CorruptedFileError("Local file header not found", "zip");
  }
  const dv = view(header);
  const method = dv.getUint16(8, true);
  const dataStart = offset + 30 + dv.getUint16(26, true) + dv.getUint16(28, true);
  let compressedSize = dv.getUint32(18, true);
  if (compressedSize === 0) {
    if (!entries) throw new CorruptedFileError("Cannot determine compressed size (data descriptor)", "zip");
    compressedSize = await descriptorSize(blob, dataStart, offset, entries, options.directoryOffset);
  }
  const data = blob.slice(dataStart, dataStart + compressedSize);
  if (method === 0) {
    if (compressedSize > limit) throw tooLarge();
    return new Uint8Array(await data.arrayBuffer());
  }
  if (method === 8) {
    if (typeof data.stream === "function" && typeof DecompressionStream !== "undefined") {
      return inflateWithStream(data, limit);
    }
    return inflateWithFflate(new Uint8Array(await data.arrayBuffer()), limit);
  }
  throw new CorruptedFileError(`Unsupported compression method: ${method}`, "zip");
}

export async function isZip(input: unknown): Promise<boolean> {
  const blob = toBlobLike(input);
  if (blob.size < 4) return false;
  const head = await readBytes(blob, 0, 4);
  return head[0] === 0x50 && head[1] === 0x4b && head[2] === 3 && head[3] === 4;
}

export async function readZipComment(blob: BlobLike): Promise<string | null> {
  const end = await findEndRecord(blob);
  if (!end || end.comment.length === 0) return null;
  return utf8.decode(end.comment);
}

export async function openZipLoader(input: unknown, options: ZipOptions = {}): Promise<ZipLoader> {
  const blob = toBlobLike(input);
  const started = now();
  const read = await readDirectory(blob);
  if (read) {
    const { entries: directory, directoryOffset } = read;
    narvokDebugLog("zip", "loader timing", { stage: "central-directory", ms: ms(started), entries: directory.size });
    let recovery: Promise<ZipEntryMap> | undefined;
    const recover = () =>
      (recovery ??= (async () => {
        const scanStarted = now();
        const scanned = await scanLocalHeaders(blob);
        narvokDebugLog("zip", "loader timing", {
          stage: "local-header-recovery",
          ms: ms(scanStarted),
          entries: scanned.size,
        });
        return scanned;
      })());
    return createLoader(blob, directory, { ...options, directoryOffset }, recover);
  }
  const scanned = await scanLocalHeaders(blob);
  narvokDebugLog("zip", "loader timing", {
    stage: "local-header-scan",
    ms: ms(started),
    totalMs: ms(started),
    entries: scanned.size,
  });
  return createLoader(blob, scanned, options);
}

function createLoader(
  blob: BlobLike,
  entries: ZipEntryMap,
  options: ZipOptions,
  recover?: () => Promise<ZipEntryMap>,
): ZipLoader {
  const read = async (name: string): Promise<Uint8Array | null> => {
    const entry = entries.get(name);
    if (!entry) return null;
    try {
      return await readZipMember(blob, entry.offset, entries, options);
    } catch (error) {
      // A member cut off at the cap was found where it was looked for: a rescan would only inflate it again.
      if (isTooLarge(error)) {
        options.onMemberTooLarge?.(name);
        return null;
      }
      if (!recover) return null;
    }
    try {
      const scanned = await recover();
      const found = scanned.get(name);
      if (!found || found.offset === entry.offset) return null;
      return await readZipMember(blob, found.offset, scanned, { maxMemberBytes: options.maxMemberBytes });
    } catch (error) {
      if (isTooLarge(error)) options.onMemberTooLarge?.(name);
      return null;
    }
  };
  return {
    entries: [...entries].map(([filename, entry]) => ({ filename, size: entry.uncompressedSize ?? 0 })),
    async loadText(name) {
      const bytes = await read(name);
      return bytes ? utf8.decode(bytes) : null;
    },
    async loadBlob(name, type = "") {
      const bytes = await read(name);
      return bytes ? makeBlob(bytes, type) : null;
    },
    getSize: (name) => entries.get(name)?.uncompressedSize ?? 0,
    getComment: () => readZipComment(blob),
  };
}
