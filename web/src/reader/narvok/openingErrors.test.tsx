// The engine page's opening failures as a reader sees them: the page mounted against a fake host that serves a
// book file made here, and the error line it ends on.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mobiSeeds } from "../../../../narvok/src/fuzz/seeds";
import { understatedZip } from "../../../../narvok/src/parsers/zip-fixture";
import "../../../test/blobArrayBuffer";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { mount, unmountAll } from "../../../test/renderComponent";
import { previewLibrary } from "../../bridge/preview";
import type { PublicationContent } from "../../services/readerApi/reader";
import { NarvokReaderPage } from "./NarvokReaderPage";

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
});

function contentOf(format: string, title: string): PublicationContent {
  return {
    publication: {
      ...previewLibrary[0]!,
      id: "p-cut",
      type: "ebook",
      format,
      title,
      sourcePath: `/books/cut.${format.toLowerCase()}`,
    },
    textContent: null,
    textChapters: [],
    comicPages: null,
    comicVolumes: [],
    progress: null,
  } as unknown as PublicationContent;
}

function serve(file: Uint8Array) {
  return installFakeHost((command, args) => {
    if (command === "managed_publication_file_fingerprint") return { modifiedMillis: 1, sizeBytes: file.length };
    if (command === "managed_publication_file_size") return file.length;
    if (command === "read_managed_publication_file_chunk") {
      const { offset, length } = args as { offset: number; length: number };
      return file.slice(offset, offset + length).buffer;
    }
    return null;
  });
}

async function errorLine(container: HTMLElement): Promise<string> {
  for (let i = 0; i < 200; i++) {
    const line = container.querySelector('[role="alert"]')?.textContent;
    if (line) return line;
    await act(() => new Promise((resolve) => setTimeout(resolve, 25)));
  }
  throw new Error("the page showed no error");
}

const [mobi6, kf8] = mobiSeeds();

async function openedWith(file: Uint8Array, format: string, title: string): Promise<string> {
  serve(file);
  const page = await mount(
    <NarvokReaderPage content={contentOf(format, title)} onBack={() => {}} onReady={() => {}} />,
  );
  const line = await errorLine(page.container);
  // Nothing is being counted after a failed opening: the location bar shows no page label.
  expect(page.container.querySelector(".progress-page")).toBeNull();
  return line;
}

describe("the engine page's opening errors", () => {
  it.each([
    { kind: "MOBI 6", whole: mobi6!, at: 0.5 },
    { kind: "KF8", whole: kf8!, at: 0.5 },
    // Cut here the indexes are gone but nothing fails to read: the book used to open with no sections at all.
    { kind: "KF8", whole: kf8!, at: 0.7 },
  ])(
    "a $kind book cut at $at of its length ends on the open error, not on a blank page counting pages",
    async ({ whole, at }) => {
      const line = await openedWith(whole.slice(0, Math.floor(whole.length * at)), "MOBI", "Cut");
      expect(line).toMatch(/^无法打开：The book file is cut short/);
    },
    20_000,
  );

  it.each([
    // Read whole, then refused by the text bound: the message names the bound that was met.
    { megabytes: 50, line: "无法打开：《Bomb》超出安全限制：全书文字过多" },
    // Cut off as it inflates, past the bound on the whole file.
    { megabytes: 80, line: "无法打开：《Bomb》超出安全限制：书籍文件过大" },
  ])(
    "a zipped FB2 whose member inflates to $megabytes MB under a 2 KB header ends on the limit error naming the book",
    async ({ megabytes, line }) => {
      const fbz = understatedZip(
        "bomb.fb2",
        '<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><body><section><p>',
        "The same sentence once more. ",
        megabytes * 1024 * 1024,
        "</p></section></body></FictionBook>",
      );
      expect(await openedWith(fbz, "FBZ", "Bomb")).toBe(line);
    },
    60_000,
  );
});
