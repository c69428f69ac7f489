// Opening a managed PDF: the bytes pdf.js gets are read between two fingerprints of the file, so a file replaced
// during the read is read again whole, never handed over spliced from the old and the new file.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";

const loaded: Uint8Array[] = [];
vi.mock("pdfjs-dist", () => ({
  GlobalWorkerOptions: {},
  getDocument: ({ data }: { data: Uint8Array }) => {
    loaded.push(data);
    return { promise: Promise.resolve({ numPages: 1 }), destroy: async () => undefined };
  },
}));
vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "" }));

const { openPdf } = await import("./pdfRuntime");
const { FILE_CHUNK_BYTES } = await import("../services/readerApi/managedFiles");

afterEach(() => {
  removeFakeHost();
  loaded.length = 0;
});

/** A managed file of two chunks that is replaced by another of the same size after `replaceAfterChunks` chunk reads. */
function replacedFileHost(replaceAfterChunks: number) {
  const size = FILE_CHUNK_BYTES + 10;
  const old = new Uint8Array(size).fill(1);
  const fresh = new Uint8Array(size).fill(2);
  let chunks = 0;
  const current = () => (chunks > replaceAfterChunks ? fresh : old);
  installFakeHost((command, args) => {
    if (command === "managed_publication_file_size") return size;
    if (command === "managed_publication_file_fingerprint")
      return { modifiedMillis: current() === old ? 1 : 2, sizeBytes: size };
    if (command === "read_managed_publication_file_chunk") {
      chunks += 1;
      const { offset, length } = args as { offset: number; length: number };
      return current().slice(offset, offset + length);
    }
    return null;
  });
}

describe("opening a managed PDF", () => {
  it("reads a file replaced between its chunks once more and hands pdf.js the new file whole", async () => {
    replacedFileHost(1);
    const open = await openPdf("p-1");
    expect(loaded).toHaveLength(1);
    const bytes = loaded[0]!;
    expect(bytes[0]).toBe(2);
    expect(bytes[bytes.length - 1]).toBe(2);
    open.destroy();
  });
});
