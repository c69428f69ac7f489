// The ZIP reader over archives written by the test, well formed and damaged.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ArrayBufferBlob, inputName, isBlobLike, toBlobLike } from "./blob";
import { openZipLoader, readZipMember, isZip } from "./zip";
import { writeZip } from "./zip-fixture";

const enc = new TextEncoder();

describe("ArrayBufferBlob", () => {
  const blob = new ArrayBufferBlob(enc.encode("0123456789abcdefghij").buffer as ArrayBuffer, "text/plain", "f.txt");

  it.each([
    [-10, undefined, "abcdefghij"],
    [25, undefined, ""],
    [5, 2, ""],
    [-100, 3, "012"],
    [2, -15, "234"],
  ])("slice(%s, %s)", async (start, end, expected) => {
    const part = blob.slice(start, end);
    expect(await part.text()).toBe(expected);
    expect(part.type).toBe("text/plain");
    expect(part.name).toBeUndefined();
  });

  it("streams its bytes and converts inputs", async () => {
    const reader = blob.stream().getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("0123456789abcdefghij");
    expect((await reader.read()).done).toBe(true);
    expect(inputName(blob)).toBe("f.txt");
    expect(inputName({ name: 3 })).toBeUndefined();
    expect(isBlobLike(new Blob(["x"]))).toBe(true);
    expect(toBlobLike(new Uint8Array([1, 2]), "a/b").type).toBe("a/b");
    expect(() => toBlobLike("name.zip")).toThrow(new TypeError("Expected ArrayBuffer or Blob-like input"));
  });
});

describe("isZip", () => {
  it.each([
    [new Uint8Array([0x50, 0x4b, 3]), false],
    [new Uint8Array([0x50, 0x4b, 5, 6, 0, 0]), false],
    [writeZip([{ name: "a", data: "x" }]), true],
  ])("%#", async (bytes, expected) => {
    expect(await isZip(bytes)).toBe(expected);
  });
});

describe("openZipLoader", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("reads stored, deflated and data-descriptor members from the central directory", async () => {
    const bytes = writeZip([
      { name: "mimetype", data: "application/epub+zip" },
      { name: "text/ch1.xhtml", data: "<p>héllo</p>".repeat(50), method: 8 },
      { name: "signed.txt", data: "with signature", method: 8, descriptor: "signed" },
      { name: "unsigned.txt", data: "without signature", descriptor: "unsigned" },
    ]);
    const zip = await openZipLoader(bytes);
    expect(zip.entries.map((e) => e.filename)).toEqual(["mimetype", "text/ch1.xhtml", "signed.txt", "unsigned.txt"]);
    expect(await zip.loadText("mimetype")).toBe("application/epub+zip");
    expect(await zip.loadText("text/ch1.xhtml")).toBe("<p>héllo</p>".repeat(50));
    expect(await zip.loadText("signed.txt")).toBe("with signature");
    expect(await zip.loadText("unsigned.txt")).toBe("without signature");
    expect(zip.getSize("mimetype")).toBe(20);
    expect(zip.getSize("missing")).toBe(0);
    expect(await zip.loadText("missing")).toBeNull();
    const blob = await zip.loadBlob("mimetype", "text/plain");
    expect(blob?.type).toBe("text/plain");
    expect(await zip.getComment()).toBeNull();
  });

  it("inflates through fflate when the platform has no decompression stream", async () => {
    vi.stubGlobal("DecompressionStream", undefined);
    const zip = await openZipLoader(writeZip([{ name: "a.txt", data: "fallback ".repeat(100), method: 8 }]));
    expect(await zip.loadText("a.txt")).toBe("fallback ".repeat(100));
  });

  it.each([
    ["a stream", false],
    ["fflate", true],
  ])("reads an inflated member above the cap as missing (%s)", async (_name, withoutStream) => {
    if (withoutStream) vi.stubGlobal("DecompressionStream", undefined);
    const bomb = writeZip([
      { name: "bomb", data: new Uint8Array(200_000), method: 8 },
      { name: "ok", data: "small", method: 8 },
    ]);
    const zip = await openZipLoader(bomb, { maxMemberBytes: 100_000 });
    expect(await zip.loadText("bomb")).toBeNull();
    expect(await zip.loadText("ok")).toBe("small");
  });

  it("opens an archive with the largest comment from its directory", async () => {
    const comment = enc.encode("c".repeat(65535));
    const zip = await openZipLoader(writeZip([{ name: "a", data: "A" }], { comment }));
    expect(await zip.loadText("a")).toBe("A");
    expect((await zip.getComment())?.length).toBe(65535);
  });

  it("falls back to scanning when the directory is unusable", async () => {
    const forged = writeZip(
      [
        { name: "a", data: "A" },
        { name: "b", data: "B" },
      ],
      { entryCount: 65535 },
    );
    expect((await openZipLoader(forged)).entries.map((e) => e.filename)).toEqual(["a", "b"]);
    const noDirectory = writeZip([{ name: "x/y.txt", data: "Y", method: 8 }], { omitDirectory: true });
    const zip = await openZipLoader(noDirectory);
    expect(await zip.loadText("x/y.txt")).toBe("Y");
  });

  it("lets a later member with the same name win, and leaves out invalid names", async () => {
    const bytes = writeZip([
      { name: "dup", data: "first" },
      { name: new Uint8Array([0x61, 0xff, 0x62]), data: "bad" },
      { name: "nul\u0000", data: "bad" },
      { name: "dup", data: "second" },
    ]);
    const zip = await openZipLoader(bytes);
    expect(zip.entries.map((e) => e.filename)).toEqual(["dup"]);
    expect(await zip.loadText("dup")).toBe("second");
  });

  it("recovers members once when bytes were prepended to the archive", async () => {
    const bytes = writeZip(
      [
        { name: "one", data: "1", method: 8 },
        { name: "two", data: "2" },
      ],
      { prefix: enc.encode("#!prepended stub\n") },
    );
    const blob = new ArrayBufferBlob(bytes.buffer as ArrayBuffer);
    const slice = vi.spyOn(blob, "slice");
    const zip = await openZipLoader(blob);
    const [one, two] = await Promise.all([zip.loadText("one"), zip.loadText("two")]);
    expect([one, two]).toEqual(["1", "2"]);
    const callsAfterRecovery = slice.mock.calls.length;
    expect(await zip.loadText("two")).toBe("2");
    // The second read of "two" reuses the scan: the only new ranges are the failed and the recovered read.
    expect(slice.mock.calls.length - callsAfterRecovery).toBeLessThan(8);
  });

  it("reads an empty member directly followed by another header as missing", async () => {
    const zip = await openZipLoader(
      writeZip([
        { name: "dir/", data: "" },
        { name: "f", data: "F" },
      ]),
    );
    expect(await zip.loadText("dir/")).toBeNull();
    expect(await zip.loadText("f")).toBe("F");
  });
});

describe("readZipMember", () => {
  it.each([
    ["a missing local header", writeZip([{ name: "a", data: "A" }]), 5, undefined, "Local file header not found"],
    [
      "a descriptor without an entry map",
      writeZip([{ name: "a", data: "A", descriptor: "signed" }]),
      0,
      undefined,
      "Cannot determine compressed size (data descriptor)",
    ],
  ])("fails on %s", async (_name, bytes, offset, entries, message) => {
    await expect(
      readZipMember(new ArrayBufferBlob(bytes.buffer as ArrayBuffer), offset, entries),
    ).rejects.toMatchObject({
      code: "CORRUPTED_FILE",
      format: "zip",
      message,
    });
  });

  it("refuses an unknown compression method", async () => {
    const bytes = writeZip([{ name: "a", data: "A" }]);
    bytes[8] = 12;
    await expect(readZipMember(new ArrayBufferBlob(bytes.buffer as ArrayBuffer), 0)).rejects.toMatchObject({
      message: "Unsupported compression method: 12",
    });
  });
});
