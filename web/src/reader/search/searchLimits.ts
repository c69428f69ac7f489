// The limits of in-book search, the same on every book page: the query's length, how many results one search
// returns and how far "more" may raise that, and the excerpt shown under each result with the query marked.
import { foldCase } from "narvok/text";

export const QUERY_MAX_CHARS = 80;
/** The query's length shows beside it only as it nears the limit: below that the one count in the drawer is the
 *  number of results. */
export const QUERY_COUNTER_FROM = 64;
export const RESULTS_PER_STEP = 100;
export const RESULTS_MAX = 1_000;
export const EXCERPT_CONTEXT_CHARS = 58;
/**
 * A search gives the page its turn once it has worked this long since the last yield: about one frame. Each yield
 * costs a timer's delay (4 ms once timers nest in the web view), so yielding after every section would cost a
 * long book more than the search itself, while a slice well under 50 ms keeps typing and painting smooth.
 */
export const SEARCH_SLICE_MS = 16;
/** A long section is searched a run of blocks of about this many characters at a time, the clock read between. */
export const SEARCH_RUN_CHARS = 65_536;

/** The query as it is searched: trimmed and cut to the limit. */
export function searchableQuery(query: string): string {
  return query.trim().slice(0, QUERY_MAX_CHARS);
}

/** What the drawer offers below the results: another step, the hint to refine, or nothing. */
export function moreResultsState(limit: number, hasMore: boolean): "more" | "refine" | "none" {
  if (!hasMore) return "none";
  return limit < RESULTS_MAX ? "more" : "refine";
}

export function nextLimit(limit: number): number {
  return Math.min(RESULTS_MAX, limit + RESULTS_PER_STEP);
}

/**
 * Cuts a back end's collected matches (it collects one past the limit, so that it knows whether more exist) to
 * the limit and says whether there were more.
 */
export function takeLimit<T>(collected: readonly T[], limit: number): { results: T[]; hasMore: boolean } {
  return { results: collected.slice(0, limit), hasMore: collected.length > limit };
}

// White space other than a lone U+0020 between two other characters. An engine excerpt is cut from text whose
// white space is folded already; only its ends may need trimming, and a search builds one per match.
// (`\s` holds no-break and ideographic spaces and U+FEFF.)
const COLLAPSIBLE_SPACE = / \s|[^\S ]/;
const COLLAPSIBLE_RUN = /[^\S ]\s*| \s+/g;

/** White-space runs folded to one space, the ends trimmed. */
export function collapseWhiteSpace(text: string): string {
  if (!COLLAPSIBLE_SPACE.test(text)) return text.trim();
  return text.replace(COLLAPSIBLE_RUN, " ").trim();
}

/** The excerpt around `start`..`end` of `text`: the context on each side, white space collapsed. */
export function excerptAround(text: string, start: number, end: number, context = EXCERPT_CONTEXT_CHARS): string {
  return collapseWhiteSpace(text.slice(Math.max(0, start - context), Math.min(text.length, end + context)));
}

export interface ExcerptPiece {
  text: string;
  marked: boolean;
}

/**
 * Splits an excerpt into plain and marked pieces: every occurrence of the query (or only the first), compared
 * without regard to case by a fold that keeps every offset of the excerpt.
 */
export function markExcerpt(excerpt: string, query: string, all: boolean): ExcerptPiece[] {
  const needle = foldCase(query);
  const lower = foldCase(excerpt);
  if (!needle) return [{ text: excerpt, marked: false }];
  const pieces: ExcerptPiece[] = [];
  let from = 0;
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, from)) {
    if (at > from) pieces.push({ text: excerpt.slice(from, at), marked: false });
    pieces.push({ text: excerpt.slice(at, at + needle.length), marked: true });
    from = at + needle.length;
    if (!all) break;
  }
  if (from < excerpt.length) pieces.push({ text: excerpt.slice(from), marked: false });
  return pieces;
}

/** Resolves after the page has had its turn: a zero-delay timer, so input and painting come first. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export function searchAborted(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

export function isSearchAbort(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === "AbortError";
}
