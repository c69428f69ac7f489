// The EPUB page's failures as the reader sees them. What epub.js throws is English written for developers ("No
// Section Found"); it never reaches the error line. Failures that pass through epub.js are taken apart here: the
// page's own refusals keep their text, and anything else of epub.js becomes one of two failures the page words
// itself.
import { isLimitError } from "../shared/sectionLimits";

/**
 * A display that did not settle within its bound; the page words it itself. A section that was only slow (a long
 * layout holds the page's thread past the bound) may still show: `shown` settles then, and the page takes its message
 * back, so that what it says agrees with what it shows.
 */
export class DisplayTimeout extends Error {
  constructor(readonly shown: Promise<void>) {
    super();
  }
}

/** A failure whose message is the page's own text, already in the user's language. */
export class PageTextError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PageTextError";
  }
}

/** What went wrong inside epub.js, as the page words it: a target the book does not hold, or anything else. */
export type EngineFailureKind = "notFound" | "unreadable";

/** A failure of epub.js; `detail` keeps its own text for diagnostics and is never shown. */
export class EpubEngineFailure extends Error {
  readonly kind: EngineFailureKind;
  readonly detail: string;

  constructor(kind: EngineFailureKind, detail: string) {
    super(kind);
    this.name = "EpubEngineFailure";
    this.kind = kind;
    this.detail = detail;
  }
}

const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

/** `error` when it is the page's own (its refusals, a display timeout, a cancellation); else epub.js's, re-worded. */
export function engineFailure(error: unknown): unknown {
  if (
    error instanceof PageTextError ||
    error instanceof DisplayTimeout ||
    error instanceof EpubEngineFailure ||
    isLimitError(error) ||
    isAbort(error)
  ) {
    return error;
  }
  const detail = error instanceof Error ? error.message : String(error);
  return new EpubEngineFailure(/\bno(t)?\b.*\bfound\b/i.test(detail) ? "notFound" : "unreadable", detail);
}

/** The message key of an epub.js failure. */
export const ENGINE_FAILURE_KEYS: Readonly<Record<EngineFailureKind, string>> = {
  notFound: "page.ebookReaderPage.placeNotInBook",
  unreadable: "page.ebookReaderPage.bookPartUnreadable",
};
