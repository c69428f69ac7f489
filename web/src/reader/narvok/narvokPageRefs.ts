// The engine page's shared handles: the parsed book, its engine view and renderers, and the page's last place and
// preferences as its hooks read them between renders. Made once per page, so that the opening, the configuration
// changes, the moves, the search and the notes all look at the same view.
import { type RefObject, useRef } from "react";
import type { Book, BrowserRenderer, ReaderView } from "narvok/renderer";
import type { PagePreferences } from "../usePreferences";
import type { BandedContentRenderer } from "./bandedContentRenderer";
import type { NarvokView, PageAnchor } from "./narvokView";

export interface NarvokPageRefs {
  /** The parsed book: what is searched and counted, whatever the view shows. */
  book: RefObject<Book | null>;
  host: RefObject<HTMLDivElement | null>;
  gutter: RefObject<HTMLDivElement | null>;
  view: RefObject<ReaderView | null>;
  renderer: RefObject<BrowserRenderer | null>;
  narvok: RefObject<NarvokView | null>;
  banded: RefObject<BandedContentRenderer | null>;
  /** The sentence being read, in the parsed book's terms: what restores put back. */
  lastAnchor: RefObject<PageAnchor | undefined>;
  progress: RefObject<number>;
  /** When the reader last scrolled or wheeled (performance.now()): the parse cache write waits for quiet. */
  lastUserScroll: RefObject<number>;
  busy: RefObject<boolean>;
  /** Set while the opening places the book: every relocate meanwhile is the layout's. */
  placing: RefObject<boolean>;
  /** The preferences of the last render; set on every render once the chrome has read them, before any handler. */
  prefs: RefObject<PagePreferences>;
}

export function useNarvokPageRefs(): NarvokPageRefs {
  const book = useRef<Book | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const view = useRef<ReaderView | null>(null);
  const renderer = useRef<BrowserRenderer | null>(null);
  const narvok = useRef<NarvokView | null>(null);
  const banded = useRef<BandedContentRenderer | null>(null);
  const lastAnchor = useRef<PageAnchor | undefined>(undefined);
  const progress = useRef(0);
  const lastUserScroll = useRef(0);
  const busy = useRef(true);
  const placing = useRef(false);
  const prefs = useRef<PagePreferences>(undefined as unknown as PagePreferences);
  return useRef<NarvokPageRefs>({
    book,
    host,
    gutter,
    view,
    renderer,
    narvok,
    banded,
    lastAnchor,
    progress,
    lastUserScroll,
    busy,
    placing,
    prefs,
  }).current;
}
