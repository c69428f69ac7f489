// When a freshly parsed book is written to the parse cache: a second after the first content at the earliest, at
// an idle moment, and never while the reader scrolls or the view is moved or reconfigured (the write serialises
// the whole book, which would stall a page turn). Traced as the opening's last stage.
import type { Book } from "narvok/renderer";
import { noteTraceCacheState, timeTraceStage } from "../openingTrace";
import { whenIdle } from "./openingHelpers";
import { isAbortError, type ManagedFileFingerprint, writeParseCache } from "./parseCache";
import { noteParseCache } from "./parseCacheHint";

const CACHE_WRITE_DELAY_MS = 1_000;
const CACHE_RETRY_MS = 500;
const CACHE_IDLE_TIMEOUT_MS = 4_000;

export interface CacheWriteRun {
  book: Book;
  publication: { id: string; format: string };
  fingerprint: ManagedFileFingerprint;
  traceId: string | undefined;
  signal: AbortSignal;
  isCancelled: () => boolean;
  /** True while a navigation or configuration change moves the view. */
  isBusy: () => boolean;
  lastUserScroll: { readonly current: number };
  /** Takes the function that cancels the attempt now waiting (each retry waits anew). */
  setCancel: (cancel: () => void) => void;
}

/** Schedules the write; returns the function that cancels the first attempt's wait. */
export function scheduleParseCacheWrite(run: CacheWriteRun): () => void {
  const due = performance.now() + CACHE_WRITE_DELAY_MS;
  const attempt = () => {
    if (run.isCancelled()) return;
    const now = performance.now();
    // The write waits for quiet: not while the reader scrolls or the view is moved or reconfigured.
    if (now < due || now - run.lastUserScroll.current < CACHE_WRITE_DELAY_MS || run.isBusy()) {
      const timer = setTimeout(() => run.setCancel(whenIdle(attempt, CACHE_IDLE_TIMEOUT_MS)), CACHE_RETRY_MS);
      run.setCancel(() => clearTimeout(timer));
      return;
    }
    timeTraceStage(run.traceId, "parse-cache-write", () =>
      writeParseCache(run.book, run.publication, run.fingerprint, run.signal),
    ).then(
      () => {
        noteTraceCacheState(run.traceId, "written");
        noteParseCache(run.publication.id, true);
      },
      (failure) => {
        if (isAbortError(failure)) return;
        noteTraceCacheState(run.traceId, "fallback");
        console.warn("Narvok parse cache write skipped", failure);
      },
    );
  };
  return whenIdle(attempt, CACHE_IDLE_TIMEOUT_MS);
}
