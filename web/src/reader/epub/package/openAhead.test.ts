import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../../test/fakeHost";
import { dropEpubBytesAhead, readEpubBytesAhead, takeEpubBytesAhead } from "./openAhead";

afterEach(() => {
  dropEpubBytesAhead();
  removeFakeHost();
});

const BOOK = new Uint8Array([1, 2, 3, 4]);
const stamp = { modifiedMillis: 50, sizeBytes: 4 };
const summary = (file = stamp) => ({
  packagePath: "content.opf",
  file,
  spine: [{ idref: "c", href: "c.xhtml", mediaType: "application/xhtml+xml", linear: true }],
});

/** A host serving BOOK, whose fingerprint is `now` at every question. */
function bookHost(now = stamp) {
  return installFakeHost((command, args) => {
    if (command === "managed_publication_file_fingerprint") return now;
    if (command === "managed_publication_file_size") return BOOK.byteLength;
    const { offset, length } = args as { offset: number; length: number };
    return BOOK.slice(offset, offset + length).buffer;
  });
}

const signal = () => new AbortController().signal;

describe("the bytes an EPUB's open reads ahead", () => {
  it("are handed over once, with the summary when they are of the file it describes", async () => {
    const host = bookHost();
    readEpubBytesAhead("e1", summary());
    expect(takeEpubBytesAhead("other", signal())).toBeUndefined();
    const read = await takeEpubBytesAhead("e1", signal());
    expect([...read!.bytes]).toEqual([...BOOK]);
    expect(read!.summary?.spine[0]?.href).toBe("c.xhtml");
    expect(host.calls.map((call) => call.command)).not.toContain("managed_publication_file_size");
    expect(takeEpubBytesAhead("e1", signal())).toBeUndefined();
  });

  it.each([
    ["the file changed since the summary", summary({ modifiedMillis: 49, sizeBytes: 4 })],
    ["the summary is malformed", { ...summary(), spine: "c.xhtml" }],
    ["there is no summary", null],
  ])("come without a summary when %s", async (_, given) => {
    bookHost();
    readEpubBytesAhead("e1", given);
    const read = await takeEpubBytesAhead("e1", signal());
    expect([...read!.bytes]).toEqual([...BOOK]);
    expect(read!.summary).toBeUndefined();
  });

  it("are dropped by the next open and by an open that moves on", async () => {
    bookHost();
    readEpubBytesAhead("e1", summary());
    readEpubBytesAhead("e2", summary());
    expect(takeEpubBytesAhead("e1", signal())).toBeUndefined();
    dropEpubBytesAhead();
    expect(takeEpubBytesAhead("e2", signal())).toBeUndefined();
  });
});
