// A member of an opened EPUB read to its bytes, counted as it inflates. JSZip inflates with pako in script, and
// each member costs a new inflater (its 32 KiB window, its tables, 16 KiB output buffers) on top of the bytes: the
// page count reads every section, and those buffers went to the reader page's heap (a 5 MB book's count took it to
// some 130 MB before a full collection left 30). The web view's own inflater (DecompressionStream) takes the
// member's compressed bytes as JSZip found them and hands back only the inflated data, sooner; JSZip's stream is
// kept for a member held in another form, or where the web view has no such stream.
import { readBounded } from "narvok/limits";
import { collectBounded, type InflatingStream } from "../../shared/sectionLimits";

/** The fields of a JSZip entry the read uses (its compressed data is JSZip's own, as it was loaded). */
export interface ZipMember {
  name: string;
  internalStream(type: "uint8array"): InflatingStream;
  _data?: unknown;
}

const STORED = "\x00\x00";
const DEFLATED = "\x08\x00";
/** Compressed bytes fed at a time: deflate expands at most about 1,032 times, so a slice inflates to a few MiB. */
const FEED_BYTES = 16 * 1024;

interface CompressedData {
  compression?: { magic?: unknown };
  compressedContent?: unknown;
}

/** The member's compressed bytes and method, when JSZip holds them as bytes in a form read here. */
export function compressedOf(member: ZipMember): { method: string; bytes: Uint8Array<ArrayBuffer> } | undefined {
  const data = member._data as CompressedData | undefined;
  const method = data?.compression?.magic;
  const bytes = data?.compressedContent;
  if ((method !== STORED && method !== DEFLATED) || !(bytes instanceof Uint8Array)) return undefined;
  return { method, bytes: bytes as Uint8Array<ArrayBuffer> };
}

async function inflateRaw(bytes: Uint8Array<ArrayBuffer>, limit: number, refuse: () => Error): Promise<Uint8Array> {
  const stream = new DecompressionStream("deflate-raw");
  const writer = stream.writable.getWriter();
  // Fed a slice at a time as the inflated data is taken: the stream holds back the next slice until then.
  const fed = (async () => {
    for (let at = 0; at < bytes.length; at += FEED_BYTES) await writer.write(bytes.subarray(at, at + FEED_BYTES));
    await writer.close();
  })();
  fed.catch(() => undefined);
  const inflated = await readBounded(stream.readable, limit, refuse);
  await fed;
  // The stream settles in microtasks: without a task of its own here, the reads of several sections and all that
  // follows them (their parse, their hooks) would run in one long task.
  await nextTask();
  return inflated;
}

// A message to a channel of our own is a task of its own, run without the clamping of nested timers (a timer set
// from a timer's task waits at least 4 ms after a few levels: a 5 MB book's count took a third longer).
let channel: MessageChannel | undefined;
const waiting: (() => void)[] = [];
function nextTask(): Promise<void> {
  if (typeof MessageChannel !== "function") return new Promise((resolve) => setTimeout(resolve, 0));
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
  }
  const port = channel.port2;
  return new Promise((resolve) => {
    waiting.push(resolve);
    port.postMessage(0);
  });
}

/**
 * The member's bytes, at most `limit` of them: past that the read stops and fails with `refuse()`, whatever the
 * archive declares.
 */
export function readMember(member: ZipMember, limit: number, refuse: () => Error): Promise<Uint8Array> {
  const compressed = compressedOf(member);
  if (compressed?.method === STORED) {
    return compressed.bytes.length > limit ? Promise.reject(refuse()) : Promise.resolve(compressed.bytes.slice());
  }
  const streamed = () => collectBounded(member.internalStream("uint8array"), limit, refuse);
  if (!compressed || typeof DecompressionStream !== "function") return streamed();
  // Data the web view's inflater will not take (bytes after the deflate stream's end, say) is left to JSZip, as
  // before; a member past the bound stays refused.
  let refusal: Error | undefined;
  const refused = () => (refusal = refuse());
  return inflateRaw(compressed.bytes, limit, refused).catch((error: unknown) => {
    if (error === refusal) throw error;
    return streamed();
  });
}
