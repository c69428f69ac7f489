// The state of a book page's search drawer: the query being typed, the running search (one at a time, cancelled
// by typing, by a newer search and by closing the drawer), its results, the current limit and whether more exist.
// The page hands in its back end; the drawer and the page read and drive everything else from here.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  QUERY_MAX_CHARS,
  RESULTS_PER_STEP,
  isSearchAbort,
  nextLimit,
  searchableQuery,
  takeLimit,
} from "./searchLimits";

/** What every back end's result carries for the drawer. */
export interface SearchHit {
  id: string;
  title: string;
  excerpt: string;
}

/**
 * A back end: the matches of `query` in reading order, at most `collectLimit` of them (one past the shown limit,
 * so that the drawer knows whether there are more). It stops with an AbortError once `signal` is aborted.
 */
export type SearchBackend<R extends SearchHit> = (
  query: string,
  collectLimit: number,
  signal: AbortSignal,
) => Promise<R[]>;

export interface BookSearch<R extends SearchHit> {
  open: boolean;
  setOpen: (open: boolean) => void;
  query: string;
  /** Typing: replaces the query, cancels a running search and clears the results. */
  type: (query: string) => void;
  submit: () => void;
  /** Repeats the search with the limit raised by one step. */
  more: () => void;
  /** A search started from a selected quote: the drawer opens and searches it. */
  searchFor: (quote: string) => void;
  running: boolean;
  results: R[];
  hasMore: boolean;
  limit: number;
  /** The query the shown results belong to (empty before the first search). */
  searched: string;
  error: string | null;
}

export function useBookSearch<R extends SearchHit>(backend: SearchBackend<R> | null): BookSearch<R> {
  const [open, setOpenState] = useState(false);
  const [query, setQuery] = useState("");
  const [running, setRunning] = useState(false);
  const [results, setResults] = useState<R[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [limit, setLimit] = useState(RESULTS_PER_STEP);
  const [searched, setSearched] = useState("");
  const [error, setError] = useState<string | null>(null);
  const controller = useRef<AbortController | null>(null);
  const backendRef = useRef(backend);
  backendRef.current = backend;

  const cancel = useCallback(() => {
    controller.current?.abort();
    controller.current = null;
    setRunning(false);
  }, []);
  useEffect(() => cancel, [cancel]);

  const run = useCallback(
    (text: string, withLimit: number) => {
      cancel();
      const wanted = searchableQuery(text);
      setError(null);
      setLimit(withLimit);
      setSearched(wanted);
      const search = backendRef.current;
      if (!wanted || !search) {
        setResults([]);
        setHasMore(false);
        return;
      }
      const own = new AbortController();
      controller.current = own;
      setRunning(true);
      search(wanted, withLimit + 1, own.signal).then(
        (collected) => {
          if (controller.current !== own) return;
          controller.current = null;
          const cut = takeLimit(collected, withLimit);
          setResults(cut.results);
          setHasMore(cut.hasMore);
          setRunning(false);
        },
        (failure: unknown) => {
          if (controller.current !== own) return;
          controller.current = null;
          setRunning(false);
          // A cancelled search says nothing.
          if (isSearchAbort(failure)) return;
          setResults([]);
          setHasMore(false);
          setError(failure instanceof Error ? failure.message : String(failure));
        },
      );
    },
    [cancel],
  );

  const type = useCallback(
    (text: string) => {
      cancel();
      setQuery(text.slice(0, QUERY_MAX_CHARS));
      setResults([]);
      setHasMore(false);
      setSearched("");
      setError(null);
    },
    [cancel],
  );

  const setOpen = useCallback(
    (next: boolean) => {
      if (!next) cancel();
      setOpenState(next);
    },
    [cancel],
  );

  const submit = useCallback(() => run(query, RESULTS_PER_STEP), [run, query]);
  const more = useCallback(() => run(searched, nextLimit(limit)), [run, searched, limit]);
  const searchFor = useCallback(
    (quote: string) => {
      const text = searchableQuery(quote);
      setQuery(text);
      setOpenState(true);
      run(text, RESULTS_PER_STEP);
    },
    [run],
  );

  return { open, setOpen, query, type, submit, more, searchFor, running, results, hasMore, limit, searched, error };
}
