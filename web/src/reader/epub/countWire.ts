// What passes between the page and the page count's worker, shaped to cost the page as little as it can. The page
// must not allocate a copy of every section's bytes on its own heap: those copies count towards its next collection,
// and a full collection of the page's heap is a hold. So the sections go as places in one buffer: the book's own
// (cloned off the heap by the message, never copied by script) where they make up most of it, else one buffer the
// sections are copied into and handed over. The worker's answers come in a few messages, each a run of sections with
// all their CFIs in one string, in place of a message and an array of strings per section.
import { countSection } from "./sectionLocations";

/** A section to count: where its member's bytes lie in the request's buffer. */
export interface WiredSection {
  index: number;
  /** The section's CFI base as epub.js writes it. */
  base: string;
  /** The member's ZIP method: "\x00\x00" stored, "\x08\x00" deflated. */
  method: string;
  offset: number;
  length: number;
}

export interface CountRequest {
  chars: number;
  bytes: ArrayBuffer;
  sections: WiredSection[];
}

/**
 * A run of answered sections: for each, its index and its number of CFIs (-1: the page must read it itself);
 * the CFIs' lengths in order, and the CFIs themselves one after another.
 */
export interface CountedRun {
  indices: Int32Array<ArrayBuffer>;
  counts: Int32Array<ArrayBuffer>;
  lengths: Int32Array<ArrayBuffer>;
  text: string;
}

export type CountReply = { run: CountedRun } | { done: true };

/** A member as the page holds it: a view of the book's buffer. */
export interface MemberBytes {
  index: number;
  base: string;
  method: string;
  bytes: Uint8Array<ArrayBuffer>;
}

/** The request for `members`, with what must be transferred (the copied buffer; nothing when the book's own goes). */
export function countRequest(members: readonly MemberBytes[], chars: number): [CountRequest, ArrayBuffer[]] {
  const book = members[0]?.bytes.buffer;
  const total = members.reduce((sum, member) => sum + member.bytes.length, 0);
  // A book that is mostly its sections goes whole; one with large pictures beside them would give the worker a
  // copy of all of it, so its sections are copied out instead.
  if (book && total * 2 >= book.byteLength && members.every((member) => member.bytes.buffer === book)) {
    const sections = members.map(({ index, base, method, bytes }) => ({
      index,
      base,
      method,
      offset: bytes.byteOffset,
      length: bytes.length,
    }));
    return [{ chars, bytes: book, sections }, []];
  }
  const copy = new Uint8Array(total);
  let at = 0;
  const sections = members.map(({ index, base, method, bytes }) => {
    copy.set(bytes, at);
    at += bytes.length;
    return { index, base, method, offset: at - bytes.length, length: bytes.length };
  });
  return [{ chars, bytes: copy.buffer, sections }, [copy.buffer]];
}

/** How long the worker counts between two answers: a handful of messages a second for the page. */
export const RUN_MS = 100;

/**
 * The worker's side: counts the request's sections in order and posts them in runs of about RUN_MS, then
 * `{done: true}`.
 */
export function answerCount(
  request: CountRequest,
  post: (reply: CountReply, transfer: Transferable[]) => void,
  now: () => number = () => performance.now(),
): void {
  const bytes = new Uint8Array(request.bytes);
  let indices: number[] = [];
  let counts: number[] = [];
  let lengths: number[] = [];
  let parts: string[] = [];
  let runStart = now();
  const send = () => {
    if (indices.length === 0) return;
    const run: CountedRun = {
      indices: Int32Array.from(indices),
      counts: Int32Array.from(counts),
      lengths: Int32Array.from(lengths),
      text: parts.join(""),
    };
    post({ run }, [run.indices.buffer, run.counts.buffer, run.lengths.buffer]);
    indices = [];
    counts = [];
    lengths = [];
    parts = [];
    runStart = now();
  };
  for (const { index, base, method, offset, length } of request.sections) {
    let locations: string[] | undefined;
    try {
      locations = countSection({ index, base, method, bytes: bytes.subarray(offset, offset + length) }, request.chars);
    } catch {
      locations = undefined;
    }
    indices.push(index);
    counts.push(locations ? locations.length : -1);
    for (const cfi of locations ?? []) {
      lengths.push(cfi.length);
      parts.push(cfi);
    }
    if (now() - runStart >= RUN_MS) send();
  }
  send();
  post({ done: true }, []);
}

/** The page's side: each section of `run` with its CFIs (undefined for one the page must read). */
export function unpackRun(run: CountedRun, counted: (index: number, locations: string[] | undefined) => void): void {
  let cfi = 0;
  let at = 0;
  run.indices.forEach((index, i) => {
    const count = run.counts[i]!;
    if (count < 0) return counted(index, undefined);
    const locations = new Array<string>(count);
    for (let k = 0; k < count; k++) {
      const length = run.lengths[cfi++]!;
      locations[k] = run.text.slice(at, at + length);
      at += length;
    }
    counted(index, locations);
  });
}
