// The part of epub.js's objects that the EPUB page uses, typed narrowly: the package's own declarations are looser
// than its behaviour in places, and the page relies on nothing else.

export interface EpubNavItem {
  label?: string;
  href?: string;
  subitems?: EpubNavItem[];
}

export interface EpubSection {
  index: number;
  href: string;
  cfiBase?: string;
}

export interface EpubContents {
  document: Document;
  window: Window;
  sectionIndex: number;
  cfiBase?: string;
  addStylesheetCss: (css: string, key: string) => boolean;
  cfiFromRange: (range: Range, ignoreClass?: string) => string;
  cfiFromNode: (node: Node, ignoreClass?: string) => string;
  range: (cfi: string, ignoreClass?: string) => Range;
  scrollWidth: () => number;
  scrollHeight: () => number;
}

export interface EpubDisplayedLocation {
  index: number;
  href: string;
  cfi: string;
  displayed: { page: number; total: number };
  percentage?: number;
}

export interface EpubRelocation {
  start: EpubDisplayedLocation;
  end: EpubDisplayedLocation;
  atStart?: boolean;
  atEnd?: boolean;
}

export interface EpubView {
  element?: HTMLElement;
  iframe?: HTMLIFrameElement;
  contents?: EpubContents;
  section: EpubSection;
}

export interface EpubRendition {
  display: (target?: string) => Promise<void>;
  prev: () => Promise<void>;
  next: () => Promise<void>;
  resize: (width?: number | string, height?: number | string) => void;
  spread: (spread: string, min?: number) => void;
  reportLocation: () => Promise<void>;
  getContents: () => EpubContents[];
  currentLocation: () => EpubRelocation | Promise<EpubRelocation>;
  location?: EpubRelocation;
  hooks: { content: { register: (hook: (contents: EpubContents) => void) => void } };
  annotations: {
    highlight: (
      cfi: string,
      data?: Record<string, string>,
      cb?: (event: Event) => void,
      className?: string,
      styles?: Record<string, string>,
    ) => unknown;
    remove: (cfi: string, type: string) => void;
  };
  manager?: {
    views?: { all?: () => EpubView[] };
    container?: HTMLElement;
    layout?: { delta?: number; divisor?: number };
    /** Lets go of the section laid out ahead in paginated flow (see sectionAhead.ts). */
    dropAhead?: () => void;
    /** Whether the next turn forward shows the section held ahead (see viewManager.ts). */
    turnsIntoAhead?: () => boolean;
  };
  on: (event: string, handler: (...args: never[]) => void) => void;
  off?: (event: string, handler: (...args: never[]) => void) => void;
  destroy: () => void;
}

export interface EpubBook {
  open: (input: ArrayBuffer, what?: string) => Promise<unknown>;
  ready: Promise<unknown>;
  loaded: { navigation: Promise<{ toc: EpubNavItem[] }> };
  packaging?: {
    metadata?: { layout?: string; spread?: string; direction?: string | null; language?: string; identifier?: string };
  };
  locations: {
    generate: (chars: number) => Promise<string[]>;
    load: (locations: string[]) => string[];
    length: () => number;
    locationFromCfi: (cfi: string) => number;
    percentageFromCfi: (cfi: string) => number;
    cfiFromPercentage: (p: number) => string;
  };
  spine: {
    get: (target?: string | number) => EpubSection | null;
    each: (fn: (section: EpubSection) => void) => void;
    last: () => EpubSection | undefined;
    length?: number;
    spineItems?: EpubSection[];
  };
  renderTo: (element: HTMLElement, options: Record<string, unknown>) => EpubRendition;
  destroy: () => void;
}
