// The object index of a PDF file: the cross-reference chain from the last "startxref" (classic tables and
// cross-reference streams, each offset once), the objects inside object streams, and a scan of the whole file for
// object headers when no cross-reference section can be read or the one found leads to no catalog.
import { decodeStreamBytes, type FilterContext } from "./pdf-filters";
import {
  PatternIndex,
  PdfLexer,
  asciiBytes,
  isKeyword,
  isWhite,
  readIndirectObject,
  type PdfSource,
} from "./pdf-lexer";
import {
  PdfError,
  isDict,
  isName,
  isNumber,
  isStream,
  numberArray,
  objectKey,
  type IndirectObject,
  type PdfDict,
  type PdfLimits,
  type PdfStream,
  type PdfValue,
} from "./pdf-objects";

type XrefEntry = { objectNumber: number; generation: number } & (
  | { kind: "offset"; offset: number }
  | { kind: "compressed"; stream: number; index: number }
);

interface XrefSection {
  entries: XrefEntry[];
  trailer: PdfDict;
}

export interface ObjectIndex {
  objects: Map<string, IndirectObject>;
  /** Trailers of the chain, newest first; empty after a scan of a file without any. */
  trailers: PdfDict[];
  /** True when objects came from the whole-file scan. */
  scanned: boolean;
}

export interface IndexContext {
  source: PdfSource;
  filters: FilterContext;
  limits: PdfLimits;
}

function lastStartXref(bytes: Uint8Array): number | undefined {
  const word = asciiBytes("startxref");
  for (let at = bytes.length - word.length; at >= 0; at--) {
    let match = true;
    for (let k = 0; k < word.length; k++) {
      if (bytes[at + k] !== word[k]) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    try {
      const v = new PdfLexer(bytes, at + word.length, 4, false).read();
      return isNumber(v) && Number.isInteger(v) && v >= 0 && v < bytes.length ? v : undefined;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

function readClassicTable(lexer: PdfLexer): XrefSection {
  const entries: XrefEntry[] = [];
  const maxEntries = lexer.bytes.length / 18;
  for (;;) {
    const at = lexer.pos;
    const first = lexer.read();
    if (isKeyword(first, "trailer")) break;
    const count = lexer.read();
    if (!isNumber(first) || !isNumber(count) || first < 0 || count < 0 || entries.length + count > maxEntries) {
      throw new PdfError(`Unexpected PDF token at byte ${at}`);
    }
    for (let i = 0; i < count; i++) {
      const offset = lexer.read();
      const generation = lexer.read();
      const type = lexer.read();
      if (!isNumber(offset) || !isNumber(generation) || !isKeyword(type)) {
        throw new PdfError(`Unexpected PDF token at byte ${lexer.pos}`);
      }
      if (type.value === "n" && offset > 0) {
        entries.push({ kind: "offset", objectNumber: first + i, generation, offset });
      }
    }
  }
  const trailer = lexer.readValue();
  if (!isDict(trailer)) throw new PdfError("Expected a PDF dictionary");
  return { entries, trailer };
}

async function readXrefStream(stream: PdfStream, ctx: IndexContext): Promise<XrefSection> {
  const dict = stream.dict;
  const w = numberArray(dict.entries.get("W"));
  if (!w || w.length !== 3 || w.some((n) => n < 0 || n > 8 || !Number.isInteger(n))) {
    throw new PdfError("XRef stream is missing a valid W array");
  }
  const size = dict.entries.get("Size");
  const index = numberArray(dict.entries.get("Index")) ?? [0, isNumber(size) ? size : 0];
  const { data } = await decodeStreamBytes(stream, (v) => v, ctx.filters);
  const rowBytes = w[0]! + w[1]! + w[2]!;
  const field = (at: number, width: number) => {
    let v = 0;
    for (let k = 0; k < width; k++) v = v * 256 + data[at + k]!;
    return v;
  };
  const entries: XrefEntry[] = [];
  let at = 0;
  for (let s = 0; s + 1 < index.length; s += 2) {
    const first = index[s]!;
    const count = index[s + 1]!;
    for (let i = 0; i < count && rowBytes > 0 && at + rowBytes <= data.length; i++, at += rowBytes) {
      const type = w[0] === 0 ? 1 : field(at, w[0]!);
      const a = field(at + w[0]!, w[1]!);
      const b = field(at + w[0]! + w[1]!, w[2]!);
      const objectNumber = first + i;
      if (type === 1 && a > 0) entries.push({ kind: "offset", objectNumber, generation: b, offset: a });
      else if (type === 2) entries.push({ kind: "compressed", objectNumber, generation: 0, stream: a, index: b });
    }
  }
  return { entries, trailer: dict };
}

async function readSection(offset: number, ctx: IndexContext): Promise<XrefSection> {
  const lexer = new PdfLexer(ctx.source.bytes, offset, ctx.limits.maxNesting, true);
  lexer.skipSpace();
  const start = lexer.pos;
  if (isKeyword(lexer.read(), "xref")) return readClassicTable(lexer);
  const obj = readIndirectObject(ctx.source, start);
  if (!isStream(obj.value) || !isName(obj.value.dict.entries.get("Type"), "XRef")) {
    throw new PdfError(`Expected xref at byte ${start}`);
  }
  return readXrefStream(obj.value, ctx);
}

/** Object numbers and offsets at the head of an object stream, checked against its caps. */
function objectStreamHeader(stream: PdfStream, data: Uint8Array, ctx: IndexContext) {
  const n = stream.dict.entries.get("N");
  const first = stream.dict.entries.get("First");
  if (!isNumber(n) || !isNumber(first) || n < 0 || first < 0 || first > data.length) {
    throw new PdfError(`Object stream ${stream.objectNumber} has no valid N and First`);
  }
  if (n > ctx.limits.maxObjectStreamObjects) {
    throw new PdfError(
      `Object stream ${stream.objectNumber} declares ${n} objects; at most ${ctx.limits.maxObjectStreamObjects} are read`,
    );
  }
  const lexer = new PdfLexer(data.subarray(0, first), 0, 4, false);
  const pairs: { objectNumber: number; offset: number }[] = [];
  for (let i = 0; i < n; i++) {
    const num = lexer.read();
    const off = lexer.read();
    if (!isNumber(num) || !isNumber(off)) break;
    pairs.push({ objectNumber: num, offset: first + off });
  }
  return pairs;
}

/** Adds the objects of one object stream; `wanted` limits them to the entries that asked for them. */
async function expandObjectStream(
  stream: PdfStream,
  objects: Map<string, IndirectObject>,
  ctx: IndexContext,
  wanted?: Set<number>,
): Promise<void> {
  const { data } = await decodeStreamBytes(stream, (v) => v, ctx.filters);
  for (const pair of objectStreamHeader(stream, data, ctx)) {
    const key = objectKey(pair.objectNumber, 0);
    if ((wanted && !wanted.has(pair.objectNumber)) || objects.has(key)) continue;
    try {
      const value = new PdfLexer(data, pair.offset, ctx.limits.maxNesting, true).readValue();
      objects.set(key, { objectNumber: pair.objectNumber, generation: 0, value });
    } catch {
      // One unreadable object does not lose the others.
    }
  }
}

function findStreamObject(objects: Map<string, IndirectObject>, objectNumber: number): PdfStream | undefined {
  const direct = objects.get(objectKey(objectNumber, 0))?.value;
  if (isStream(direct)) return direct;
  for (const obj of objects.values()) {
    if (obj.objectNumber === objectNumber && isStream(obj.value)) return obj.value;
  }
  return undefined;
}

async function indexFromChain(start: number, ctx: IndexContext): Promise<ObjectIndex | undefined> {
  const sections: XrefSection[] = [];
  const seen = new Set<number>();
  const queue = [start];
  while (queue.length > 0) {
    const offset = queue.shift()!;
    if (seen.has(offset)) continue;
    seen.add(offset);
    let section: XrefSection;
    try {
      section = await readSection(offset, ctx);
    } catch {
      break;
    }
    sections.push(section);
    // A hybrid file's trailer names its cross-reference stream too; it comes before the older sections.
    const xrefStm = section.trailer.entries.get("XRefStm");
    if (isNumber(xrefStm)) queue.unshift(xrefStm);
    const prev = section.trailer.entries.get("Prev");
    if (isNumber(prev)) queue.push(prev);
  }
  if (sections.length === 0) return undefined;

  const chosen = new Map<number, XrefEntry>();
  for (const section of sections) {
    for (const entry of section.entries) if (!chosen.has(entry.objectNumber)) chosen.set(entry.objectNumber, entry);
  }
  const objects = new Map<string, IndirectObject>();
  const compressed = new Map<number, Set<number>>();
  for (const entry of chosen.values()) {
    if (entry.kind === "compressed") {
      let set = compressed.get(entry.stream);
      if (!set) compressed.set(entry.stream, (set = new Set()));
      set.add(entry.objectNumber);
      continue;
    }
    const key = objectKey(entry.objectNumber, entry.generation);
    if (objects.has(key)) continue;
    try {
      const obj = readIndirectObject(ctx.source, entry.offset);
      if (obj.objectNumber === entry.objectNumber && obj.generation === entry.generation) {
        objects.set(key, { objectNumber: obj.objectNumber, generation: obj.generation, value: obj.value });
      }
    } catch {
      // Objects that fail to read are skipped; the scan may still find them.
    }
  }
  for (const [streamNumber, wanted] of compressed) {
    const stream = findStreamObject(objects, streamNumber);
    if (!stream) continue;
    try {
      await expandObjectStream(stream, objects, ctx, wanted);
    } catch {
      // A broken object stream loses its own objects only.
    }
  }
  return { objects, trailers: sections.map((s) => s.trailer), scanned: false };
}

/** Every "n g obj" header at the start of the file or after white space. */
async function scanObjects(ctx: IndexContext, into: Map<string, IndirectObject>): Promise<void> {
  const bytes = ctx.source.bytes;
  const found = new Map<string, IndirectObject>();
  const isDigit = (c: number | undefined) => c !== undefined && c >= 48 && c <= 57;
  for (const at of new PatternIndex(bytes, asciiBytes("obj")).all()) {
    const after = bytes[at + 3];
    if (after !== undefined && !isWhite(after) && !"<[/(%".includes(String.fromCharCode(after))) continue;
    let p = at - 1;
    if (!isWhite(bytes[p])) continue;
    while (isWhite(bytes[p])) p--;
    if (!isDigit(bytes[p])) continue;
    while (isDigit(bytes[p])) p--;
    if (!isWhite(bytes[p])) continue;
    while (isWhite(bytes[p])) p--;
    if (!isDigit(bytes[p])) continue;
    while (isDigit(bytes[p])) p--;
    if (p >= 0 && !isWhite(bytes[p])) continue;
    try {
      const obj = readIndirectObject(ctx.source, p + 1);
      // Later definitions in the file are later incremental updates: they replace earlier ones.
      found.set(objectKey(obj.objectNumber, obj.generation), {
        objectNumber: obj.objectNumber,
        generation: obj.generation,
        value: obj.value,
      });
    } catch {
      // Not an object after all, or a damaged one.
    }
  }
  for (const [key, obj] of found) if (!into.has(key)) into.set(key, obj);
  for (const obj of found.values()) {
    if (isStream(obj.value) && isName(obj.value.dict.entries.get("Type"), "ObjStm")) {
      try {
        await expandObjectStream(obj.value, into, ctx);
      } catch {
        // As above: only its own objects are lost.
      }
    }
  }
}

export function isCatalog(v: PdfValue | undefined): v is PdfDict {
  return isDict(v) && isName(v.entries.get("Type"), "Catalog");
}

export function hasCatalog(objects: Map<string, IndirectObject>): boolean {
  for (const obj of objects.values()) if (isCatalog(obj.value)) return true;
  return false;
}

export async function buildObjectIndex(ctx: IndexContext): Promise<ObjectIndex> {
  const start = lastStartXref(ctx.source.bytes);
  const fromChain = start === undefined ? undefined : await indexFromChain(start, ctx);
  if (fromChain && hasCatalog(fromChain.objects)) return fromChain;
  // No readable cross-reference, or one whose offsets lead nowhere: recover from the objects themselves.
  const index: ObjectIndex = fromChain ?? { objects: new Map(), trailers: [], scanned: true };
  index.scanned = true;
  await scanObjects(ctx, index.objects);
  return index;
}
