import { afterEach, describe, expect, it } from "vitest";
import { type CommandHandler, type FakeHost, installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import {
  FILE_CHUNK_BYTES,
  isFileFingerprint,
  managedPublicationFileAsFile,
  managedPublicationFileBytes,
  readManagedPublicationFile,
  readManagedPublicationFileConsistently,
  readManagedPublicationFileSince,
  readerTabFingerprints,
} from "./managedFiles";
import type { LibraryItem } from "./libraryItems";

afterEach(() => removeFakeHost());

/** A host serving a file of the given bytes in the chunks it is asked for (optionally a broken chunk). */
function fileHost(file: Uint8Array, broken?: (offset: number) => unknown): FakeHost {
  const handler: CommandHandler = (command, args) => {
    if (command === "managed_publication_file_size") return file.byteLength;
    if (command === "read_managed_publication_file_chunk") {
      const { offset, length } = args as { offset: number; length: number };
      const override = broken?.(offset);
      if (override !== undefined) return override;
      return file.slice(offset, offset + length).buffer;
    }
    return null;
  };
  return installFakeHost(handler);
}

function chunkRequests(host: FakeHost) {
  return host.calls.filter((call) => call.command === "read_managed_publication_file_chunk").map((call) => call.args);
}

describe("readManagedPublicationFile", () => {
  it("reads a file of exactly one chunk in one question and a larger one in chunk-sized steps", async () => {
    const exact = new Uint8Array(FILE_CHUNK_BYTES);
    for (let index = 0; index < exact.length; index += 4_093) exact[index] = index % 251;
    let host = fileHost(exact);
    const read = await readManagedPublicationFile("p");
    // Deep equality of a megabyte element by element is slow; compare the bytes in one pass.
    expect(read.byteLength).toBe(exact.byteLength);
    expect(read.every((byte, index) => byte === exact[index])).toBe(true);
    expect(chunkRequests(host)).toEqual([{ publicationId: "p", offset: 0, length: FILE_CHUNK_BYTES }]);

    const larger = new Uint8Array(FILE_CHUNK_BYTES + 5).fill(7);
    host = fileHost(larger);
    expect((await readManagedPublicationFile("p")).byteLength).toBe(FILE_CHUNK_BYTES + 5);
    expect(chunkRequests(host).map((args) => [args.offset, args.length])).toEqual([
      [0, FILE_CHUNK_BYTES],
      [FILE_CHUNK_BYTES, 5],
    ]);
  });

  it("asks for at most twelve chunks at a time and puts each at its own offset, whatever order they come in", async () => {
    const count = 15;
    const size = FILE_CHUNK_BYTES * (count - 1) + 3;
    let inFlight = 0;
    let most = 0;
    installFakeHost(async (command, args) => {
      if (command === "managed_publication_file_size") return size;
      const { offset, length } = args as { offset: number; length: number };
      inFlight++;
      most = Math.max(most, inFlight);
      // Later chunks answer first.
      await new Promise((resolve) => setTimeout(resolve, 40 - offset / FILE_CHUNK_BYTES));
      inFlight--;
      return new Uint8Array(length).fill(offset / FILE_CHUNK_BYTES + 1).buffer;
    });
    const read = await readManagedPublicationFile("p");
    expect(most).toBe(12);
    const starts = Array.from({ length: count }, (_, index) => read[index * FILE_CHUNK_BYTES]);
    expect(starts).toEqual(Array.from({ length: count }, (_, index) => index + 1));
    expect(read[size - 1]).toBe(count);
    expect(read[FILE_CHUNK_BYTES - 1]).toBe(1);
  });

  it("asks for a book of a few chunks whole before any chunk has come", async () => {
    const size = FILE_CHUNK_BYTES * 4 + 3;
    let answer: () => void = () => undefined;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const host = installFakeHost(async (command, args) => {
      if (command === "managed_publication_file_size") return size;
      await answered;
      return new ArrayBuffer((args as { length: number }).length);
    });
    const read = readManagedPublicationFile("p");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(chunkRequests(host)).toHaveLength(5);
    answer();
    expect((await read).byteLength).toBe(size);
  });

  it("gives an empty file without asking for any chunk", async () => {
    const host = fileHost(new Uint8Array(0));
    expect((await readManagedPublicationFile("p")).byteLength).toBe(0);
    expect(chunkRequests(host)).toEqual([]);
  });

  it.each<[string, (offset: number) => unknown, string]>([
    ["an empty chunk", () => new ArrayBuffer(0), "书籍文件不完整，请重新导入"],
    ["a chunk past the end", () => new ArrayBuffer(20), "书籍文件不完整，请重新导入"],
    ["a failed chunk", () => Promise.reject("文件不存在或无法访问"), "无法读取书籍文件片段（0）：文件不存在或无法访问"],
  ])("never returns a partly read file: %s", async (_name, broken, message) => {
    fileHost(new Uint8Array(10), broken);
    await expect(readManagedPublicationFile("p")).rejects.toThrow(message);
  });

  it("stops when aborted, and fails without the host", async () => {
    fileHost(new Uint8Array(10));
    const controller = new AbortController();
    controller.abort();
    await expect(readManagedPublicationFile("p", controller.signal)).rejects.toMatchObject({ name: "AbortError" });
    removeFakeHost();
    await expect(readManagedPublicationFile("p")).rejects.toThrow("托管文件只能在桌面应用中读取");
  });

  it("names the file after the source path, or book.<format>, with the format's type", async () => {
    fileHost(new Uint8Array([1, 2]));
    const item = { id: "p", format: "AZW3", sourcePath: "C:\\lib\\p\\Dune.azw3" } as LibraryItem;
    const file = await managedPublicationFileAsFile(item);
    expect([file.name, file.type, file.size]).toEqual(["Dune.azw3", "application/vnd.amazon.ebook", 2]);
    const unnamed = await managedPublicationFileAsFile({ ...item, format: "EPUB", sourcePath: "" });
    expect([unnamed.name, unnamed.type]).toEqual(["book.epub", "application/octet-stream"]);
  });
});

describe("readManagedPublicationFileConsistently", () => {
  // A file whose fingerprint changes on the listed fingerprint requests (counted from 0), as when it is replaced.
  function changingHost(changes: number[]) {
    let asked = 0;
    let version = 0;
    return installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") {
        if (changes.includes(asked++)) version++;
        return { modifiedMillis: version, sizeBytes: 3 };
      }
      if (command === "managed_publication_file_size") return 3;
      const { offset, length } = args as { offset: number; length: number };
      return new Uint8Array([version, version, version]).slice(offset, offset + length).buffer;
    });
  }

  it("reads again when the file changed during the read, and never returns a spliced book", async () => {
    changingHost([1]);
    expect([...(await readManagedPublicationFileConsistently("p"))]).toEqual([1, 1, 1]);
    changingHost([1, 3]);
    await expect(readManagedPublicationFileConsistently("p")).rejects.toThrow("书籍文件不完整，请重新导入");
  });

  it("asks the chunks against the fingerprint's size, and fails a short chunk only for an unchanged file", async () => {
    // The file shrinks from 5 to 3 bytes after the first fingerprint: the short chunk is a changed file, read again.
    let asked = 0;
    const host = installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") {
        return asked++ === 0 ? { modifiedMillis: 1, sizeBytes: 5 } : { modifiedMillis: 2, sizeBytes: 3 };
      }
      const { offset, length } = args as { offset: number; length: number };
      return new Uint8Array([4, 4, 4]).slice(offset, offset + length).buffer;
    });
    expect([...(await readManagedPublicationFileConsistently("p"))]).toEqual([4, 4, 4]);
    expect(host.calls.map((call) => call.command)).not.toContain("managed_publication_file_size");
    // A chunk short of an unchanged file's size is a broken read.
    installFakeHost((command) =>
      command === "managed_publication_file_fingerprint" ? { modifiedMillis: 1, sizeBytes: 5 } : new ArrayBuffer(3),
    );
    await expect(readManagedPublicationFileConsistently("p")).rejects.toThrow("书籍文件不完整，请重新导入");
  });
});

describe("readManagedPublicationFileSince", () => {
  // A file of `size` bytes whose fingerprint is `now()` at each question.
  function stampedHost(size: number, now: () => { modifiedMillis: number; sizeBytes: number }) {
    return installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") return now();
      if (command === "managed_publication_file_size") return size;
      const { offset, length } = args as { offset: number; length: number };
      return new Uint8Array(size).fill(9).slice(offset, Math.min(size, offset + length)).buffer;
    });
  }
  const commands = (host: FakeHost) => host.calls.map((call) => call.command);

  it("reads the size it was given and asks for one fingerprint, after the read", async () => {
    const host = stampedHost(5, () => ({ modifiedMillis: 7, sizeBytes: 5 }));
    const read = await readManagedPublicationFileSince("p", { modifiedMillis: 7, sizeBytes: 5 });
    expect(read.known).toBe(true);
    expect([...read.bytes]).toEqual([9, 9, 9, 9, 9]);
    expect(commands(host)).toEqual(["read_managed_publication_file_chunk", "managed_publication_file_fingerprint"]);
  });

  it.each([
    ["changed since, same size", 5, { modifiedMillis: 8, sizeBytes: 5 }],
    ["grown since", 6, { modifiedMillis: 8, sizeBytes: 6 }],
    ["shrunk since: the known size no longer reads whole", 4, { modifiedMillis: 8, sizeBytes: 4 }],
  ])("reads a file %s as the careful read does, and says the bytes are not the known ones", async (_, size, now) => {
    const host = stampedHost(size, () => now);
    const read = await readManagedPublicationFileSince("p", { modifiedMillis: 7, sizeBytes: 5 });
    expect(read.known).toBe(false);
    expect(read.bytes.byteLength).toBe(size);
    // The careful read: a chunk between two fingerprints of its own.
    expect(commands(host).slice(-3)).toEqual([
      "managed_publication_file_fingerprint",
      "read_managed_publication_file_chunk",
      "managed_publication_file_fingerprint",
    ]);
  });
});

describe("a fingerprint given with the content record", () => {
  const item = { id: "p", format: "MOBI", sourcePath: "/books/a.mobi" } as LibraryItem;

  it("has the book's chunks asked for first, and the careful read only when the file changed", async () => {
    let now = { modifiedMillis: 7, sizeBytes: 3 };
    const host = installFakeHost((command, args) => {
      if (command === "managed_publication_file_fingerprint") return now;
      const { offset, length } = args as { offset: number; length: number };
      return new Uint8Array([1, 2, 3]).slice(offset, offset + length).buffer;
    });
    const read = await managedPublicationFileBytes(item, undefined, { modifiedMillis: 7, sizeBytes: 3 });
    expect([...read.bytes]).toEqual([1, 2, 3]);
    expect(read.name).toBe("a.mobi");
    expect(host.calls.map((call) => call.command)).toEqual([
      "read_managed_publication_file_chunk",
      "managed_publication_file_fingerprint",
    ]);
    host.calls.length = 0;
    now = { modifiedMillis: 8, sizeBytes: 3 };
    expect([
      ...(await managedPublicationFileBytes(item, undefined, { modifiedMillis: 7, sizeBytes: 3 })).bytes,
    ]).toEqual([1, 2, 3]);
    expect(host.calls.map((call) => call.command).slice(-3)).toEqual([
      "managed_publication_file_fingerprint",
      "read_managed_publication_file_chunk",
      "managed_publication_file_fingerprint",
    ]);
  });

  it.each([
    [{ modifiedMillis: 0, sizeBytes: 0 }, true],
    [{ modifiedMillis: 5, sizeBytes: 9, more: 1 }, true],
    [{ modifiedMillis: -1, sizeBytes: 9 }, false],
    [{ modifiedMillis: 5, sizeBytes: 1.5 }, false],
    [{ modifiedMillis: 5, sizeBytes: "9" }, false],
    [{ sizeBytes: 9 }, false],
    [{ modifiedMillis: 5, sizeBytes: 2 ** 60 }, false],
    [null, false],
    ["7:9", false],
  ])("takes %j as a fingerprint: %s", (value, taken) => {
    expect(isFileFingerprint(value)).toBe(taken);
  });
});

describe("readerTabFingerprints", () => {
  it("asks in slices of at most 128 ids, one after the other, and merges the answers", async () => {
    const host = installFakeHost((_command, args) =>
      Object.fromEntries((args.publicationIds as string[]).map((id) => [id, `f-${id}`])),
    );
    const ids = Array.from({ length: 300 }, (_, index) => `p${index}`);
    const merged = await readerTabFingerprints(ids);
    expect(host.calls.map((call) => (call.args.publicationIds as string[]).length)).toEqual([128, 128, 44]);
    expect(Object.keys(merged)).toHaveLength(300);
    expect(merged.p299).toBe("f-p299");
  });
});
