// Members of an archive opened by epub.js's JSZip, read by the web view's inflater: the same bytes as JSZip's own
// read, the bound kept while inflating, and JSZip's stream where the compressed bytes are not at hand.
import { zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readMember, type ZipMember } from "./members";

const enc = new TextEncoder();
const CHAPTER = enc.encode("<p>The same sentence once more, and again.</p>\n".repeat(4000));
const BOMB = new Uint8Array(8 * 1024 * 1024).fill(0x20);

async function openedZip(): Promise<{
  file(name: string): (ZipMember & { async(t: "uint8array"): Promise<Uint8Array> }) | null;
}> {
  const bytes = zipSync({
    "stored.css": [enc.encode("p { margin: 0 }"), { level: 0 }],
    "deflated.xhtml": [CHAPTER, { level: 6 }],
    "empty.xhtml": [new Uint8Array(0), { level: 6 }],
    "bomb.xhtml": [BOMB, { level: 9 }],
  });
  const module = await import("epubjs");
  const ePub = (module as unknown as { default: (options: object) => unknown }).default;
  const book = ePub({}) as { unarchive(input: ArrayBuffer): Promise<unknown>; archive: { zip: never } };
  await book.unarchive(bytes.buffer as ArrayBuffer);
  return book.archive.zip;
}

const refuse = () => new Error("too large");
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

// The test page (jsdom) has no DecompressionStream; the web view has, and Node's is the same standard stream.
const NODE_STREAMS = "node:stream/web";
beforeEach(async () => {
  const streams = (await import(/* @vite-ignore */ NODE_STREAMS)) as { DecompressionStream: unknown };
  vi.stubGlobal("DecompressionStream", streams.DecompressionStream);
});
afterEach(() => vi.unstubAllGlobals());

describe("a member read by the web view's inflater", () => {
  it.each([["stored.css"], ["deflated.xhtml"]])(
    "gives JSZip's own bytes for %s, without JSZip's stream",
    async (name) => {
      const zip = await openedZip();
      const member = zip.file(name)!;
      const expected = await member.async("uint8array");
      const stream = vi.spyOn(member, "internalStream");
      expect(text(await readMember(member, 1024 * 1024, refuse))).toBe(text(expected));
      expect(stream).not.toHaveBeenCalled();
    },
  );

  it("refuses a member past the bound, stored or deflated, whatever inflating would give", async () => {
    const zip = await openedZip();
    await expect(readMember(zip.file("stored.css")!, 4, refuse)).rejects.toThrow("too large");
    await expect(readMember(zip.file("deflated.xhtml")!, CHAPTER.length - 1, refuse)).rejects.toThrow("too large");
    await expect(readMember(zip.file("bomb.xhtml")!, 64 * 1024, refuse)).rejects.toThrow("too large");
    expect(await readMember(zip.file("deflated.xhtml")!, CHAPTER.length, refuse)).toHaveLength(CHAPTER.length);
    expect(await readMember(zip.file("empty.xhtml")!, 0, refuse)).toHaveLength(0);
  });

  it("leaves to JSZip data the web view's inflater fails on", async () => {
    const zip = await openedZip();
    const member = zip.file("deflated.xhtml")!;
    vi.stubGlobal(
      "DecompressionStream",
      class {
        constructor() {
          throw new TypeError("no such format");
        }
      },
    );
    const stream = vi.spyOn(member, "internalStream");
    expect(text(await readMember(member, 1024 * 1024, refuse))).toBe(text(CHAPTER));
    expect(stream).toHaveBeenCalledOnce();
  });

  it("reads through JSZip's stream a member whose compressed bytes are not held as bytes", async () => {
    const zip = await openedZip();
    const member = zip.file("deflated.xhtml")!;
    member._data = { compression: { magic: "\x08\x00" }, compressedContent: "not bytes" };
    const stream = vi.spyOn(member, "internalStream").mockImplementation(() => {
      const handlers: Record<string, (value?: unknown) => void> = {};
      const fake = {
        on: (event: string, listener: (value?: unknown) => void) => ((handlers[event] = listener), fake),
        pause: () => undefined,
        resume: () => (handlers["data"]!(CHAPTER), handlers["end"]!()),
      };
      return fake as never;
    });
    expect(text(await readMember(member, 1024 * 1024, refuse))).toBe(text(CHAPTER));
    expect(stream).toHaveBeenCalledOnce();
  });
});
