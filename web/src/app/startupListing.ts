// The library window's first listing (publications, shelves, the book open in the reader), asked as soon as the
// window's script runs, beside its start-up steps and first render, and taken by the library window's first load.
// When it has arrived before the library window first renders, that render already shows it, so the window lays
// out and paints its first screen once rather than empty and then again. The answers carry the account session they
// were asked under, so that an account change before they are taken still drops them.
import { accountSession, isCurrentAccountSession, readerApi } from "../services/readerApi";
import type { LibraryItem, Shelf } from "../services/readerApi";

export interface StartupListing {
  session: number;
  /** The listing's first page, once it is in; a large library shows it while the rest comes. */
  firstPage?: readonly LibraryItem[];
  onFirstPage?: (items: readonly LibraryItem[]) => void;
  answers: Promise<
    [PromiseSettledResult<LibraryItem[]>, PromiseSettledResult<Shelf[]>, PromiseSettledResult<string[]>]
  >;
}

/** What of the listing has arrived: each part that was answered. */
export interface ArrivedListing {
  items?: LibraryItem[];
  shelves?: Shelf[];
  open?: string[];
}

let pending: StartupListing | undefined;
let arrived: ArrivedListing | undefined;

const valueOf = <T>(answer: PromiseSettledResult<T>): T | undefined =>
  answer.status === "fulfilled" ? answer.value : undefined;

export function prefetchLibraryListing(): void {
  const onFirstPage = (items: readonly LibraryItem[]) => {
    listing.firstPage = items;
    listing.onFirstPage?.(items);
  };
  const listing: StartupListing = {
    session: accountSession(),
    answers: Promise.allSettled([
      readerApi.listPublications({ onFirstPage }),
      readerApi.listShelves(),
      readerApi.listOpenPublicationIds(),
    ]),
  };
  pending = listing;
  arrived = undefined;
  void listing.answers.then(([items, shelves, open]) => {
    if (pending !== listing || !isCurrentAccountSession(listing.session)) return;
    arrived = { items: valueOf(items), shelves: valueOf(shelves), open: valueOf(open) };
  });
}

/** The prefetched listing if it has arrived and not been taken yet, for the library window's first render. */
export function arrivedLibraryListing(): ArrivedListing | undefined {
  return pending && isCurrentAccountSession(pending.session) ? arrived : undefined;
}

/** The prefetched listing, once: later loads ask the host again. */
export function takeLibraryListing(): StartupListing | undefined {
  const taken = pending;
  pending = undefined;
  arrived = undefined;
  return taken;
}
