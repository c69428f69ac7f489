// The parsed book of an opening engine page: TXT built from the host's decoded text, MOBI, AZW and AZW3 from the
// parse cache when it is valid, every other format (and a cache miss) through the engine's parser registry. Returns
// the fingerprint under which a fresh parse of a cacheable format may be written back. Every book's sections are
// bounded (shared/sectionLimits.ts) before anything lays them out; `limitMessage` is the refusal's text, and
// `bookLimitMessages` the texts of the engine's whole-book bounds by the bound's name, where a book has its own.
import type { Book } from "narvok/renderer";
import { managedPublicationFileBytes, type ManagedFileBytes } from "../../services/readerApi/managedFiles";
import { noteTraceCacheState, noteTraceFormat, noteTraceStage, timeTraceStage } from "../openingTrace";
import type { ReaderPageProps } from "../readerPages";
import { boundBookSections, isLimitError, SectionLimitError } from "../shared/sectionLimits";
import { loadParserRuntime } from "./engineRuntime";
import { CACHEABLE_FORMATS, readParseCache, type ManagedFileFingerprint } from "./parseCache";
import { takeBookFileAhead, readsFileAtOnce } from "./bookFileAhead";
import { textAheadOf, type TextAheadRead } from "./mobiTextAhead";
import { noteParseCache } from "./parseCacheHint";
import { buildTxtBook, readTxtChapters } from "./txtBook";

export async function loadNarvokBook(
  content: ReaderPageProps["content"],
  traceId: ReaderPageProps["performanceTraceId"],
  signal: AbortSignal,
  limitMessage: string,
  bookLimitMessages: Readonly<Record<string, string>> = {},
  untitledSectionLabel?: (n: number) => string,
): Promise<{ book: Book; fingerprint?: ManagedFileFingerprint } | undefined> {
  const publication = content.publication;
  const format = publication.format.toUpperCase();
  if (format === "TXT") {
    const book = await timeTraceStage(traceId, "txt-book-build", () =>
      buildTxtBook(content.textContent ?? "", readTxtChapters(content.textChapters), publication),
    );
    return { book: boundBookSections(book, limitMessage, bookLimitMessages) };
  }
  const parse = (traced: boolean, file?: EarlyRead) =>
    parseFromFile(
      content,
      traced ? traceId : undefined,
      signal,
      limitMessage,
      bookLimitMessages,
      untitledSectionLabel,
      file,
    );
  // A book with no parse cache known has its file read at once, beside the cache's read: the read the reader
  // window began with the content record when there is one (bookFileAhead.ts), else one begun now.
  const early = readsFileAtOnce(publication) ? readEarly(content, traceId, signal) : undefined;
  // A stored section found damaged while the book is read has the book parsed again from its file, out of the
  // opening's trace.
  const cache = await timeTraceStage(traceId, "parse-cache-read", () =>
    readParseCache({ id: publication.id, format }, signal, async () => (await parse(false)) ?? abortError()),
  );
  noteTraceCacheState(traceId, cache.state);
  noteParseCache(publication.id, cache.state === "hit");
  if (cache.book) {
    early?.drop();
    // The trace names the file's size on a hit too: the fingerprint that validated the cache carries it.
    noteTraceFormat(traceId, format, cache.fingerprint?.sizeBytes);
    return { book: boundBookSections(cache.book, limitMessage, bookLimitMessages) };
  }
  const fingerprint = CACHEABLE_FORMATS.has(format) ? cache.fingerprint : undefined;
  const book = await parse(true, early);
  if (!book) return undefined;
  return { book: boundBookSections(book, limitMessage, bookLimitMessages), ...(fingerprint ? { fingerprint } : {}) };
}

/** A read of the book's file begun before the parse, with the text decode begun on its bytes (mobiTextAhead.ts). */
interface EarlyRead {
  file: Promise<ManagedFileBytes>;
  drop: () => void;
  text: TextAheadRead;
}

/** The book's file read ahead of the cache's answer, with its own abort for a cache found after all. */
function readEarly(content: ReaderPageProps["content"], traceId: string | undefined, signal: AbortSignal): EarlyRead {
  const ahead = takeBookFileAhead(content.publication.id, signal);
  if (ahead) return { ...ahead, file: timeTraceStage(traceId, "reader-chunk-load", () => ahead.file) };
  const controller = new AbortController();
  signal.addEventListener("abort", () => controller.abort(), { once: true });
  const text = textAheadOf(content.publication.format, controller.signal);
  const file = timeTraceStage(traceId, "reader-chunk-load", () =>
    managedPublicationFileBytes(content.publication, controller.signal, content.file, text.onChunks),
  );
  // A dropped read's failure is nobody's to hear; a used one's is heard where it is awaited.
  file.catch(() => undefined);
  return { file, drop: () => controller.abort(), text };
}

/** Formats whose parser reads the whole file into memory at once, as far as their bound on it goes. */
const READ_WHOLE = new Set(["FB2", "MOBI", "AZW", "AZW3"]);

/**
 * What the registry opens: bytes read in place for a format that reads its whole file (no File of them, whose
 * bytes would go to the network process and back), a File for the rest, which are read by range and whose
 * pictures are not held in the page. A ZIP that reaches this page is a comic archive: the comic parser reads it.
 */
function bookInput(
  parsers: Awaited<ReturnType<typeof loadParserRuntime>>,
  format: string,
  { bytes, name, type }: ManagedFileBytes,
): Blob | InstanceType<typeof parsers.ArrayBufferBlob> {
  if (READ_WHOLE.has(format) && (format === "FB2" || bytes.length <= parsers.MOBI_WHOLE_READ_BYTES)) {
    const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
    return new parsers.ArrayBufferBlob(whole ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer, type, name);
  }
  const fileName = format === "ZIP" ? name.replace(/\.[^.]*$/, "") + ".cbz" : name;
  return new File([bytes as BlobPart], fileName, { type });
}

const abortError = (): never => {
  throw new DOMException("Aborted", "AbortError");
};

/** The book parsed from its managed file by the engine's registry; undefined when the opening was aborted. */
async function parseFromFile(
  content: ReaderPageProps["content"],
  traceId: string | undefined,
  signal: AbortSignal,
  limitMessage: string,
  bookLimitMessages: Readonly<Record<string, string>>,
  untitledSectionLabel: ((n: number) => string) | undefined,
  early?: EarlyRead,
): Promise<Book | undefined> {
  const publication = content.publication;
  const format = publication.format.toUpperCase();
  const [parsers, managed] = await Promise.all([
    timeTraceStage(traceId, "parser-runtime-load", loadParserRuntime),
    early?.file ??
      timeTraceStage(traceId, "reader-chunk-load", () =>
        managedPublicationFileBytes(publication, signal, content.file),
      ),
  ]);
  if (signal.aborted) return undefined;
  const file = bookInput(parsers, format, managed);
  noteTraceFormat(traceId, format, file.size);
  // The text decompressed ahead is the parse's only when it was decompressed from these very bytes.
  const text = early?.text.current();
  const mobiTextStream = text && text.bytes === managed.bytes ? text.stream : undefined;
  return timeTraceStage(traceId, "registry-open", () =>
    parsers.registry.open(file, {
      domAdapter: new parsers.BrowserDOMAdapter(),
      urlFactory: new parsers.BrowserURLFactory(),
      ...(untitledSectionLabel ? { untitledSectionLabel } : {}),
      ...(traceId ? { onStage: (stage: string, ms: number) => noteTraceStage(traceId, stage, ms) } : {}),
      ...(mobiTextStream ? { mobiTextStream } : {}),
    }),
  )
    .finally(() => early?.text.end())
    .catch((error: unknown) => {
      // The engine's own limits (a member or document cut off as it inflated) read as the page's refusal, naming the
      // whole-book bound that was met where it has a text of its own.
      if (!isLimitError(error)) throw error;
      const limit = (error as { limit?: unknown }).limit;
      throw new SectionLimitError((typeof limit === "string" && bookLimitMessages[limit]) || limitMessage);
    });
}
