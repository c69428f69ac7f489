// The raw text stream of a KF8 book, decompressed on demand from both ends: sections are read from the front,
// while style sheets and other flows usually sit at the very end and should not force the whole book open.
import type { MobiContainer } from "./mobi-container";
import { mobiError } from "./mobi-pdb";

/** The raw stream is held in memory as it is read; a book claiming more than this is refused. */
export const MAX_KF8_RAW_BYTES = 256 * 1024 * 1024;

/** Bytes kept as the list of decompressed records, so growing at either end never copies what is held. */
class Chunks {
  private readonly list: Uint8Array[] = [];
  length = 0;

  push(chunk: Uint8Array): void {
    this.list.push(chunk);
    this.grow(chunk.length);
  }

  unshift(chunk: Uint8Array): void {
    this.list.unshift(chunk);
    this.grow(chunk.length);
  }

  private grow(by: number): void {
    this.length += by;
    if (this.length > MAX_KF8_RAW_BYTES) throw mobiError("Book text is too large");
  }

  slice(start: number, end: number): Uint8Array {
    const from = Math.max(0, Math.min(start, this.length));
    const to = Math.max(from, Math.min(end, this.length));
    const out = new Uint8Array(to - from);
    let position = 0;
    for (const chunk of this.list) {
      const chunkEnd = position + chunk.length;
      if (chunkEnd > from && position < to) {
        const a = Math.max(from, position) - position;
        const b = Math.min(to, chunkEnd) - position;
        out.set(chunk.subarray(a, b), Math.max(from, position) - from);
      }
      position = chunkEnd;
      if (position >= to) break;
    }
    return out;
  }
}

export class RawStream {
  private readonly mobi: MobiContainer;
  private readonly head = new Chunks();
  private readonly tail = new Chunks();
  private nextHead = 0;
  private nextTail: number;

  /** `length` is the raw stream length from the FDST table, when the book has one. */
  constructor(
    mobi: MobiContainer,
    private readonly length: number | undefined,
  ) {
    this.mobi = mobi;
    this.nextTail = mobi.numTextRecords - 1;
  }

  async read(start: number, end: number): Promise<Uint8Array> {
    if (end > MAX_KF8_RAW_BYTES) throw mobiError("Book text is too large");
    const missingHead = end - this.head.length;
    const missingTail = this.length === undefined ? Infinity : this.length - this.tail.length - start;
    if (missingHead < 0 || missingHead < missingTail) {
      while (this.head.length < end && this.nextHead < this.mobi.numTextRecords) {
        this.head.push(await this.mobi.loadText(this.nextHead++));
      }
      return this.head.slice(start, end);
    }
    const length = this.length!;
    while (length - this.tail.length > start && this.nextTail >= 0) {
      this.tail.unshift(await this.mobi.loadText(this.nextTail--));
    }
    const tailStart = length - this.tail.length;
    return this.tail.slice(start - tailStart, end - tailStart);
  }
}
