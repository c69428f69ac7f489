// The book's locations (a CFI every 1,024 characters of each linear section's text), made as epub.js makes them but
// in slices: epub.js parses a whole section at once and then sleeps 100 ms before the next, so a long book takes many
// seconds and a long section holds the page. Here the text walk of a section stops whenever a slice has used its
// time and goes on after the page has had a turn, and sections follow one another without a pause. The CFIs are the
// ones epub.js's own walk gives (same text nodes, same counting), so stored positions and percentages agree.

/** How long one slice may hold the main thread, well under the 50 ms a page may be held. */
export const SLICE_MS = 12;
/** How many sections are being read at once. */
const READ_AHEAD = 4;

/** The walk's view of epub.js: a section to load and unload, and its CFI of a text range. */
export interface LocationSource {
  /** The linear sections in reading order. */
  sections: readonly LocationSection[];
  /** epub.js's CFI of a text range within the section whose base is `cfiBase`. */
  cfiOfRange: (range: TextRange, cfiBase: string) => string;
}

export interface LocationSection {
  cfiBase: string;
  /** The section's parsed document element (epub.js's `section.load`). */
  load: () => Promise<Element>;
  unload: () => void;
}

export interface TextRange {
  startContainer: Text;
  startOffset: number;
  endContainer?: Text;
  endOffset?: number;
}

export interface SliceOptions {
  signal?: AbortSignal;
  /** The clock slices are measured by. */
  now?: () => number;
  /** Gives the page its turn between slices. */
  pause?: () => Promise<void>;
  sliceMs?: number;
}

const abortError = () => new DOMException("Aborted", "AbortError");

// A zero-delay timer lets input, layout and painting run before the next slice; idle callbacks would starve the
// walk while the reader scrolls, and WebKit's timers are not clamped for the first few nested calls.
export const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The locations of a book, `chars` characters apart (see the file's opening note). */
export async function generateLocations(
  source: LocationSource,
  chars: number,
  options: SliceOptions = {},
): Promise<string[]> {
  return (await generateSectionLocations(source, chars, options)).flat();
}

/** The locations of each of `source`'s sections, in one walk with its read-ahead (see the file's opening note). */
export async function generateSectionLocations(
  source: LocationSource,
  chars: number,
  { signal, now = () => performance.now(), pause = nextTurn, sliceMs = SLICE_MS }: SliceOptions = {},
): Promise<string[][]> {
  const out: string[][] = [];
  let sliceStart = now();
  const spent = () => now() - sliceStart >= sliceMs;
  const maybePause = async () => {
    if (!spent()) return;
    await pause();
    if (signal?.aborted) throw abortError();
    sliceStart = now();
  };
  const sections = source.sections;
  // A few sections ahead are read while this one is walked: their inflation waits on the event loop between chunks.
  const reads = new Map<number, Promise<Element | undefined>>();
  const readAhead = (from: number) => {
    for (let index = from; index < Math.min(sections.length, from + READ_AHEAD); index++) {
      if (!reads.has(index))
        reads.set(
          index,
          sections[index]!.load().catch(() => undefined),
        );
    }
  };
  // The reads begun for a walk that stops are let go of once they end.
  const dropReads = () => {
    for (const [index, read] of reads) void read.then(() => sections[index]!.unload());
    reads.clear();
  };
  try {
    for (let index = 0; index < sections.length; index++) {
      if (signal?.aborted) throw abortError();
      readAhead(index);
      const section = sections[index]!;
      // A section that cannot be read (one the page cannot show) counts no locations; the others still do.
      const root = await reads.get(index)!;
      reads.delete(index);
      const made: string[] = [];
      out.push(made);
      try {
        if (signal?.aborted) throw abortError();
        if (!root) continue;
        const walk = new SectionWalk(root, chars, (range) => made.push(source.cfiOfRange(range, section.cfiBase)));
        while (!walk.done) {
          walk.step(spent);
          await maybePause();
        }
      } finally {
        section.unload();
      }
      await maybePause();
    }
  } catch (error) {
    dropReads();
    throw error;
  }
  return out;
}

/** A text node as the location count sees it: its length, and whether it holds anything but white space. */
export interface CountedText<N> {
  node: N;
  length: number;
  blank: boolean;
}

/** A range of the count over nodes of type `N`. */
export interface CountedRange<N> {
  startContainer: N;
  startOffset: number;
  endContainer: N;
  endOffset: number;
}

/**
 * epub.js's location count over one section's text nodes, taken one node at a time: a range starts at the first
 * character of text counted after a break and ends `chars` characters on; the section's last range ends with its
 * last text node. The nodes are the page's own (`SectionWalk`) or the ones an off-thread pass finds.
 */
export class LocationCounter<N> {
  private counter = 0;
  private start: { node: N; offset: number } | undefined;
  private prev: CountedText<N> | undefined;

  constructor(
    private readonly chars: number,
    private readonly emit: (range: CountedRange<N>) => void,
  ) {}

  visit(text: CountedText<N>): void {
    const { node, length: len } = text;
    if (text.blank) return;
    let pos = 0;
    if (this.counter === 0) this.start = { node, offset: 0 };
    if (this.chars - this.counter > len) {
      this.counter += len;
      pos = len;
    }
    while (pos < len) {
      const dist = this.chars - this.counter;
      if (this.counter === 0) {
        pos += 1;
        this.start = { node, offset: pos };
      }
      if (pos + dist >= len) {
        this.counter += len - pos;
        pos = len;
      } else {
        pos += dist;
        this.emit({
          startContainer: this.start!.node,
          startOffset: this.start!.offset,
          endContainer: node,
          endOffset: pos,
        });
        this.counter = 0;
      }
    }
    this.prev = text;
  }

  finish(): void {
    if (this.start && this.prev) {
      this.emit({
        startContainer: this.start.node,
        startOffset: this.start.offset,
        endContainer: this.prev.node,
        endOffset: this.prev.length,
      });
    }
  }
}

/** The location count over one section's body in the page's own document, a few text nodes at a time. */
export class SectionWalk {
  done = false;
  private readonly walker: TreeWalker | undefined;
  private readonly counter: LocationCounter<Text>;

  constructor(root: Element, chars: number, emit: (range: TextRange) => void) {
    const doc = root.ownerDocument;
    const body = root.localName === "body" ? root : (root.getElementsByTagName("body")[0] ?? undefined);
    // epub.js walks with the page's own document, whichever document holds the section.
    this.walker = body ? (doc ?? document).createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */) : undefined;
    this.counter = new LocationCounter(chars, emit);
    if (!this.walker) this.done = true;
  }

  /** Walks text nodes until `enough` says so (asked after each node); closes the last range when the section ends. */
  step(enough: () => boolean): void {
    if (this.done || !this.walker) return;
    for (;;) {
      const node = this.walker.nextNode() as Text | null;
      if (!node) {
        this.done = true;
        this.counter.finish();
        return;
      }
      this.counter.visit({ node, length: node.length, blank: (node.textContent ?? "").trim().length === 0 });
      if (enough()) return;
    }
  }
}
