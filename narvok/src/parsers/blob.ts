// The engine's input contract: a blob-like value that reports its size, hands out sub-ranges and reads them
// into bytes, so parsers read large books by range. `ArrayBufferBlob` serves callers that only hold bytes.

export interface BlobLike {
  readonly size: number;
  readonly type?: string;
  readonly name?: unknown;
  slice(start?: number, end?: number, contentType?: string): BlobLike;
  arrayBuffer(): Promise<ArrayBuffer>;
  text?(): Promise<string>;
  stream?(): ReadableStream<Uint8Array>;
}

export function isBlobLike(value: unknown): value is BlobLike {
  if (!value || typeof value !== "object") return false;
  const v = value as Partial<BlobLike>;
  return typeof v.arrayBuffer === "function" && typeof v.slice === "function" && typeof v.size === "number";
}

export function inputName(input: unknown): string | undefined {
  if (!input || typeof input !== "object") return undefined;
  const name = (input as { name?: unknown }).name;
  return typeof name === "string" ? name : undefined;
}

export class ArrayBufferBlob implements BlobLike {
  readonly buffer: ArrayBuffer;
  readonly type: string;
  readonly name?: string;
  readonly size: number;

  constructor(buffer: ArrayBuffer, type = "", name?: string) {
    this.buffer = buffer;
    this.type = type;
    if (name !== undefined) this.name = name;
    this.size = buffer.byteLength;
  }

  slice(start = 0, end = this.size, contentType = this.type): ArrayBufferBlob {
    const from = Math.max(0, start < 0 ? this.size + start : start);
    const rawEnd = end < 0 ? this.size + end : end;
    const to = Math.min(Math.max(rawEnd, from), this.size);
    return new ArrayBufferBlob(this.buffer.slice(Math.min(from, this.size), to), contentType);
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return this.buffer.slice(0);
  }

  async text(): Promise<string> {
    return new TextDecoder("utf-8").decode(this.buffer);
  }

  stream(): ReadableStream<Uint8Array> {
    if (typeof ReadableStream === "undefined") throw new Error("ReadableStream is not available in this environment");
    const bytes = new Uint8Array(this.buffer.slice(0));
    return new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(bytes);
        controller.close();
      },
    });
  }
}

function bufferOf(bytes: ArrayBuffer | Uint8Array): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes;
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export function toBlobLike(input: unknown, type = ""): BlobLike {
  if (input instanceof ArrayBuffer || input instanceof Uint8Array) return new ArrayBufferBlob(bufferOf(input), type);
  if (isBlobLike(input)) return input;
  throw new TypeError("Expected ArrayBuffer or Blob-like input");
}

export function makeBlob(bytes: ArrayBuffer | Uint8Array, type = ""): BlobLike {
  if (typeof Blob !== "undefined") return new Blob([bufferOf(bytes)], { type });
  return new ArrayBufferBlob(bufferOf(bytes), type);
}

export async function readBytes(blob: BlobLike, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(start, end).arrayBuffer());
}
