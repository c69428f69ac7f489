// The MOBI, AZW and AZW3 parser entry: named inputs are judged by their extension, unnamed bytes by the
// "BOOKMOBI" mark. Books are opened through the MOBI container and built by the KF8 or the MOBI 6 builder.
import { narvokDebugLog } from "../core/debug";
import { AdapterRequiredError, UnsupportedInputError } from "../core/errors";
import type { BlobLike, Book, BookInput, BookParser, ParserOptions } from "../core/model";
import { timedStage } from "../core/stages";
import { ArrayBufferBlob, headBytes, inputName, isBlobLike, isByteBuffer, readBytes, toBlobLike } from "./blob";
import { Kf8Builder } from "./kf8";
import { MobiContainer, type Unzlib } from "./mobi-container";
import { Mobi6Builder } from "./mobi6";
import type { Mobi6TextStream } from "./mobi6-text";
import { asciiAt, mobiError } from "./mobi-pdb";

const MOBI_SUFFIX = /\.(?:mobi|azw|azw3)$/;

/**
 * A book file up to this size is read into memory at once. Opening reads the record table, the headers, every text
 * record and the indexes, and in the web view each range read of a file is a round trip of its own; a larger file
 * (mostly images) keeps being read by range, so its images are not held twice.
 */
export const MOBI_WHOLE_READ_BYTES = 32 * 1024 * 1024;

async function inMemory(file: BlobLike): Promise<BlobLike> {
  if (file instanceof ArrayBufferBlob || file.size > MOBI_WHOLE_READ_BYTES) return file;
  return new ArrayBufferBlob(await file.arrayBuffer(), file.type, inputName(file));
}

async function loadUnzlib(): Promise<Unzlib | undefined> {
  try {
    const { unzlibSync } = await import("fflate");
    return (data) => unzlibSync(data);
  } catch {
    return undefined;
  }
}

async function buildBook(
  mobi: MobiContainer,
  file: BlobLike,
  unzlib: Unzlib | undefined,
  options: ParserOptions,
): Promise<Book> {
  if (!mobi.isKf8) return new Mobi6Builder(mobi, mobi6Options(options)).init();
  try {
    return await new Kf8Builder(mobi, options).init();
  } catch (error) {
    // A combined file whose KF8 indexes are damaged still has a readable MOBI 6 part.
    if (mobi.startRecord === 0) throw error;
    narvokDebugLog("mobi", "KF8 part failed; opening the MOBI 6 part", { error: String(error) });
    const mobi6 = await MobiContainer.open(file, { unzlib, kf8: false });
    return new Mobi6Builder(mobi6, mobi6Options(options)).init().finally(() => mobi6.releaseTextSpan());
  }
}

/** The builder's options, with the text stream decompressed ahead when the caller gave one (mobi6-text.ts). */
const mobi6Options = (options: ParserOptions) => ({
  ...options,
  mobiTextStream: options.mobiTextStream as Promise<Mobi6TextStream | undefined> | undefined,
});

export class MobiParser implements BookParser {
  readonly priority = 5;

  async canParse(input: BookInput): Promise<boolean> {
    if (typeof input === "string") return MOBI_SUFFIX.test(input.toLowerCase());
    const name = inputName(input);
    if (name !== undefined) return MOBI_SUFFIX.test(name.toLowerCase());
    try {
      if (isByteBuffer(input)) return asciiAt(headBytes(input, 68), 60, 8) === "BOOKMOBI";
      if (isBlobLike(input)) return asciiAt(await readBytes(input, 60, 68), 0, 8) === "BOOKMOBI";
    } catch {
      return false;
    }
    return false;
  }

  async parse(input: BookInput, options: ParserOptions): Promise<Book> {
    if (!options.domAdapter || !options.urlFactory) throw new AdapterRequiredError("domAdapter and urlFactory");
    if (typeof input === "string") {
      throw new UnsupportedInputError("MOBI parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer");
    }
    if (!isByteBuffer(input) && !isBlobLike(input)) {
      throw new UnsupportedInputError("MOBI parser cannot parse this input; provide a Blob-like object or ArrayBuffer");
    }
    const file = await timedStage(options.onStage, "mobi-read", () => inMemory(toBlobLike(input)));
    const unzlib = await loadUnzlib();
    const mobi = await timedStage(options.onStage, "mobi-container", () => MobiContainer.open(file, { unzlib }));
    // A file cut short (an interrupted copy or download) lists records it no longer holds: what is left would open
    // as a partial or blank book with no word of the damage.
    if (mobi.pdb.recordsPastEnd > 0) throw mobiError("The book file is cut short: records lie past its end");
    const book = await buildBook(mobi, file, unzlib, options).finally(() => mobi.releaseTextSpan());
    if (book.sections.length === 0) throw mobiError("The book has no readable text");
    return book;
  }
}

export const createMobiParser = (): MobiParser => new MobiParser();
