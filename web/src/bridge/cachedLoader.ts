// A small per-window cache in front of one host request: answers are reused for a freshness period within one
// session key, concurrent loads share one request, and an answer that arrives after a session change or an
// invalidation is never stored (the loader asks again instead).

export interface CachedLoader<T> {
  load(): Promise<T>;
  peek(): T | undefined;
  invalidate(): void;
}

export const DEFAULT_FRESHNESS_MS = 15_000;

interface CacheEntry<T> {
  session: unknown;
  data: T;
  at: number;
}

interface InFlight<T> {
  session: unknown;
  revision: number;
  promise: Promise<T>;
}

export function createCachedLoader<T>(
  fetch: () => Promise<T>,
  sessionOf: () => unknown,
  freshness: number = DEFAULT_FRESHNESS_MS,
): CachedLoader<T> {
  let entry: CacheEntry<T> | undefined;
  let inFlight: InFlight<T> | undefined;
  let revision = 0;

  function load(): Promise<T> {
    const session = sessionOf();
    if (entry && Object.is(entry.session, session) && Date.now() - entry.at < freshness) {
      return Promise.resolve(entry.data);
    }
    if (inFlight && Object.is(inFlight.session, session) && inFlight.revision === revision) {
      return inFlight.promise;
    }
    const startedAt = revision;
    const record: InFlight<T> = { session, revision: startedAt, promise: undefined as unknown as Promise<T> };
    record.promise = (async () => {
      try {
        const data = await fetch();
        if (!Object.is(sessionOf(), session) || revision !== startedAt) {
          if (inFlight === record) inFlight = undefined;
          return load();
        }
        entry = { session, data, at: Date.now() };
        return data;
      } finally {
        if (inFlight === record) inFlight = undefined;
      }
    })();
    inFlight = record;
    return record.promise;
  }

  function peek(): T | undefined {
    return entry && Object.is(entry.session, sessionOf()) ? entry.data : undefined;
  }

  function invalidate(): void {
    revision += 1;
    if (entry) entry = { ...entry, at: Number.NEGATIVE_INFINITY };
  }

  return { load, peek, invalidate };
}
