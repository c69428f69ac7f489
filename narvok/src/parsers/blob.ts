// The engine's input contract: a blob-like value that reports its size, hands out sub-ranges and reads them
// into bytes, so parsers read large books by range. `ArrayBufferBlob` serves callers that only hold bytes.

import type { BlobLike } from "../core/model";

export type { BlobLike };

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

// Byte buffers are recognised by their tag, not by instanceof: buffers made in another realm (a worker, a
// frame, a test DOM) are just as good.
export function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

export function isByteBuffer(value: unknown): value is ArrayBuffer | Uint8Array {
  return (
    isArrayBuffer(value) ||
    (ArrayBuffer.isView(value) && Object.prototype.toString.call(value) === "[object Uint8Array]")
  );
}

function bufferOf(bytes: ArrayBuffer | Uint8Array): ArrayBuffer {
  if (isArrayBuffer(bytes)) return bytes;
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

/** The first bytes of a buffer, without copying the rest. */
export function headBytes(bytes: ArrayBuffer | Uint8Array, length: number): Uint8Array {
  return isArrayBuffer(bytes)
    ? new Uint8Array(bytes, 0, Math.min(length, bytes.byteLength))
    : bytes.subarray(0, length);
}

export function toBlobLike(input: unknown, type = ""): BlobLike {
  if (isByteBuffer(input)) return new ArrayBufferBlob(bufferOf(input), type);
  if (isBlobLike(input)) return input;
  throw new TypeError("Expected ArrayBuffer or Blob-like input");
}

export function makeBlob(bytes: ArrayBuffer | Uint8Array, type = ""): BlobLike {
  // Some DOM implementations offer a Blob without arrayBuffer(); the engine reads every blob through it.
  if (typeof Blob !== "undefined" && typeof Blob.prototype.arrayBuffer === "function") {
    return new Blob([bufferOf(bytes)], { type });
  }
  return new ArrayBufferBlob(bufferOf(bytes), type);
}

export async function readBytes(blob: BlobLike, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(start, end).arrayBuffer());
}
