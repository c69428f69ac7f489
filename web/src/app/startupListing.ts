// The library window's first listing (publications, shelves, the book open in the reader), asked as soon as the
// window's script runs, beside its start-up steps and first render, and taken by the library window's first load.
// The answers carry the account session they were asked under, so that an account change before they are taken
// still drops them.
import { accountSession, readerApi } from "../services/readerApi";
import type { LibraryItem, Shelf } from "../services/readerApi";

export interface StartupListing {
  session: number;
  answers: Promise<
    [PromiseSettledResult<LibraryItem[]>, PromiseSettledResult<Shelf[]>, PromiseSettledResult<string[]>]
  >;
}

let pending: StartupListing | undefined;

export function prefetchLibraryListing(): void {
  pending = {
    session: accountSession(),
    answers: Promise.allSettled([
      readerApi.listPublications(),
      readerApi.listShelves(),
      readerApi.listOpenPublicationIds(),
    ]),
  };
}

/** The prefetched listing, once: later loads ask the host again. */
export function takeLibraryListing(): StartupListing | undefined {
  const taken = pending;
  pending = undefined;
  return taken;
}
