// A TXT publication as an engine book. The host delivers the decoded text and the chapters it found; the text is
// cut into sections at chapter starts and every 24,000 characters (just after a line feed where one follows), lines
// become paragraphs and headings, and the chapters become the table of contents, filtered by the chapter-detection
// setting. Offsets are UTF-16 code units of the text, and a cut never falls inside a surrogate pair.
import type { Block, Book, TOCItem } from "narvok/renderer";
import type { EbookPreferences } from "../../preferences/readerPreferences";
import { stretchMayHold } from "../search/textProbe";

export interface TxtChapter {
  title: string;
  progression: number;
  startOffset: number;
  level: number;
  confidence: "strict" | "standard" | "broad";
}

export interface TxtSection {
  id: string;
  start: number;
  end: number;
  title: string;
}

type TextBlock = { kind: "heading"; level: number; text: string } | { kind: "paragraph"; text: string };

export const TXT_SECTION_LIMIT = 24_000;
const INDENT = "\u3000\u3000";
const SENTENCE_END = /[。！？!?…」』”"）)\]】]$/u;
const CONFIDENCE_RANK: Record<string, number> = { strict: 0, standard: 1, broad: 2 };

export function readTxtChapters(value: unknown): TxtChapter[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((raw) => {
    if (!raw || typeof raw !== "object") return [];
    const c = raw as Record<string, unknown>;
    if (typeof c["title"] !== "string" || typeof c["startOffset"] !== "number") return [];
    const confidence = c["confidence"];
    return [
      {
        title: c["title"],
        progression: typeof c["progression"] === "number" ? c["progression"] : 0,
        startOffset: c["startOffset"],
        level: typeof c["level"] === "number" ? c["level"] : 1,
        confidence: confidence === "strict" || confidence === "broad" ? confidence : "standard",
      },
    ];
  });
}

const isLowSurrogate = (text: string, at: number) => {
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff;
};

/** Moves a cut off the middle of a surrogate pair. */
const safeCut = (text: string, at: number) => (at > 0 && at < text.length && isLowSurrogate(text, at) ? at + 1 : at);

/**
 * White space this long or longer is left out of every section: it lays out as nothing (blank lines end paragraphs),
 * yet a section's size is its span of text, which the page estimate and scrolled reading's units are measured in. A
 * TXT of 15 MiB of line breaks read as 650 sections of nothing, a hundred thousand blank pages, its first line
 * placed in the middle of its section's span where no screen showed it. No ordinary book has such a run.
 */
export const TXT_BLANK_RUN = 4_096;

const isBlank = (code: number) => code === 0x20 || (code >= 0x09 && code <= 0x0d) || code === 0x3000 || code === 0xa0;

function holdsLineBreak(text: string, from: number, to: number): boolean {
  const feed = text.indexOf("\n", from);
  const ret = text.indexOf("\r", from);
  return (feed >= 0 && feed < to) || (ret >= 0 && ret < to);
}

/**
 * The stretches of `text` from `start` to `end` outside runs of white space of `TXT_BLANK_RUN` or more that hold a
 * line break, in order. A run that long covers a multiple of half its length, so only those places are looked at:
 * a 250 MB novel is read in milliseconds, not walked character by character.
 */
function textStretches(text: string, start: number, end: number): [number, number][] {
  const stretches: [number, number][] = [];
  const step = TXT_BLANK_RUN / 2;
  let from = start;
  for (let probe = Math.ceil(start / step) * step; probe < end; probe += step) {
    if (probe < from || !isBlank(text.charCodeAt(probe))) continue;
    let runStart = probe;
    while (runStart > from && isBlank(text.charCodeAt(runStart - 1))) runStart--;
    let runEnd = probe + 1;
    while (runEnd < end && isBlank(text.charCodeAt(runEnd))) runEnd++;
    if (runEnd - runStart < TXT_BLANK_RUN || !holdsLineBreak(text, runStart, runEnd)) {
      probe = Math.max(probe, runEnd - step);
      continue;
    }
    if (runStart > from) stretches.push([from, runStart]);
    from = runEnd;
    probe = Math.max(probe, runEnd - step);
  }
  if (from < end || stretches.length === 0) stretches.push([from, end]);
  return stretches;
}

export function cutTxtSections(text: string, chapters: readonly TxtChapter[]): TxtSection[] {
  const bounds = [
    ...new Set([
      0,
      ...chapters
        .map((c) => c.startOffset)
        .filter((o) => Number.isFinite(o) && o >= 0 && o < text.length)
        .map((o) => safeCut(text, Math.floor(o))),
    ]),
  ].sort((a, b) => a - b);
  const ranges: [number, number][] = [];
  bounds.forEach((s, i) => {
    for (const [from, e] of textStretches(text, s, bounds[i + 1] ?? text.length)) {
      let start = from;
      for (let c = from + TXT_SECTION_LIMIT; c < e; c += TXT_SECTION_LIMIT) {
        const feed = text.indexOf("\n", c);
        const cut = feed >= 0 && feed < e ? feed + 1 : safeCut(text, c);
        if (cut <= start) continue;
        ranges.push([start, cut]);
        start = cut;
      }
      ranges.push([start, e]);
    }
  });
  // A whole text of white space is still one section.
  const kept = ranges.filter(([start, end]) => end > start);
  if (kept.length === 0) kept.push([0, text.length]);
  return sectionTitles(kept, chapters);
}

/**
 * Each range's section with its title: the chapter that starts it (the first listed with that offset), else the
 * last listed chapter that starts before it with the section's number. A 250 MB novel has some 12,000 chapters and
 * as many sections, so the chapters are walked once in order of their offsets beside the ranges rather than
 * searched for every section.
 */
function sectionTitles(ranges: readonly [number, number][], chapters: readonly TxtChapter[]): TxtSection[] {
  const exact = new Map<number, TxtChapter>();
  for (let i = chapters.length - 1; i >= 0; i--) exact.set(chapters[i]!.startOffset, chapters[i]!);
  const byOffset = chapters
    .map((_c, i) => i)
    .filter((i) => !Number.isNaN(chapters[i]!.startOffset))
    .sort((a, b) => chapters[a]!.startOffset - chapters[b]!.startOffset);
  let next = 0;
  let lastListed = -1;
  return ranges.map(([start, end], n) => {
    while (next < byOffset.length && chapters[byOffset[next]!]!.startOffset < start) {
      lastListed = Math.max(lastListed, byOffset[next]!);
      next++;
    }
    const starting = exact.get(start);
    const before = lastListed >= 0 ? chapters[lastListed] : undefined;
    const title = starting ? starting.title : before ? `${before.title} · ${n + 1}` : `正文 ${n + 1}`;
    return { id: `txt-section-${n}`, start, end, title };
  });
}

/**
 * The chapters as a line's heading is looked up: by offset (the first listed there with each title) and by title
 * (the last listed), and where the first chapter starts. Made once a book: a line looked for among 12,000
 * chapters cost a 250 MB novel's sections milliseconds each.
 */
export interface TxtHeadings {
  atOffset: Map<number, Map<string, TxtChapter>>;
  byTitle: Map<string, TxtChapter>;
  firstChapter: number;
}

export function txtHeadings(chapters: readonly TxtChapter[]): TxtHeadings {
  const atOffset = new Map<number, Map<string, TxtChapter>>();
  const byTitle = new Map<string, TxtChapter>();
  let firstChapter = Infinity;
  for (const c of chapters) {
    const title = c.title.trim();
    const here = atOffset.get(c.startOffset) ?? new Map<string, TxtChapter>();
    if (!here.has(title)) here.set(title, c);
    atOffset.set(c.startOffset, here);
    byTitle.set(title, c);
    if (Number.isFinite(c.startOffset) && c.startOffset >= 0) firstChapter = Math.min(firstChapter, c.startOffset);
  }
  return { atOffset, byTitle, firstChapter: firstChapter === Infinity ? 0 : firstChapter };
}

export function txtTextBlocks(
  text: string,
  section: TxtSection,
  chapters: readonly TxtChapter[],
  headings: TxtHeadings = txtHeadings(chapters),
): TextBlock[] {
  const blocks: TextBlock[] = [];
  let paragraph = "";
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: "paragraph", text: paragraph });
    paragraph = "";
  };
  const lines = text.slice(section.start, section.end).match(/[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$/g) ?? [];
  // What comes before the first chapter is a title page (title, author, a note): each of its lines stands alone.
  const { firstChapter } = headings;
  let offset = section.start;
  for (const raw of lines) {
    const at = offset;
    offset += raw.length;
    const line = raw.replace(/(\r\n|\r|\n)$/, "").replace(/^\ufeff/, "");
    const t = line.trim();
    if (!t) {
      endParagraph();
      continue;
    }
    const heading = headings.atOffset.get(at)?.get(t) ?? headings.byTitle.get(t);
    if (heading) {
      endParagraph();
      blocks.push({ kind: "heading", level: heading.level, text: heading.title });
      continue;
    }
    if (at < firstChapter) {
      endParagraph();
      blocks.push({ kind: "paragraph", text: t });
      continue;
    }
    if (paragraph && (/^([ \t]{2}|\u3000)/.test(line) || SENTENCE_END.test(paragraph))) endParagraph();
    paragraph += paragraph && /[A-Za-z0-9]$/.test(paragraph) && /^[A-Za-z0-9]/.test(t) ? ` ${t}` : t;
  }
  endParagraph();
  return blocks;
}

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (ch) => ESCAPES[ch]!);

function engineBlocks(section: TxtSection, blocks: readonly TextBlock[]): Block[] {
  return blocks.map((b, i) =>
    b.kind === "heading"
      ? {
          id: `${section.id}-heading-${i}`,
          type: b.level === 1 ? "chapter" : "heading",
          depth: b.level || 1,
          style: { textAlign: "center" },
          blockGapBefore: 0,
          blockGapAfter: 0,
          segments: [{ text: b.text, style: {}, source: {} }],
        }
      : {
          id: `${section.id}-paragraph-${i}`,
          type: "paragraph",
          style: {},
          blockGapBefore: 0,
          blockGapAfter: 0,
          segments: [{ text: INDENT + b.text, style: {}, source: {} }],
        },
  );
}

export function buildTxtBook(
  text: string,
  chapters: readonly TxtChapter[],
  metadata: { title: string; author?: string | null },
): Book {
  const sections = cutTxtSections(text, chapters);
  const headings = txtHeadings(chapters);
  const blocksOf = (s: TxtSection) => txtTextBlocks(text, s, chapters, headings);
  // A chapter in a blank run left out leads to the section after it. The sections' ends rise: a binary search, as
  // thousands of chapters each look theirs up.
  const sectionOf = (offset: number) => {
    if (Number.isNaN(offset)) return sections[0]?.id ?? "txt-section-0";
    let low = 0;
    let high = sections.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (offset < sections[middle]!.end) high = middle;
      else low = middle + 1;
    }
    return sections[low]?.id ?? sections[0]?.id ?? "txt-section-0";
  };
  const toc: TOCItem[] = chapters.map((c) => ({ href: sectionOf(c.startOffset), label: c.title }));
  const sectionIndex = new Map(sections.map((s, index) => [s.id, index]));
  const book: Book = {
    metadata: { title: metadata.title, ...(metadata.author ? { author: [{ name: metadata.author }] } : {}) },
    sections: sections.map((s) => ({
      id: s.id,
      format: "html",
      size: Math.max(1, s.end - s.start),
      load: async () =>
        "<article>" +
        blocksOf(s)
          .map((b) =>
            b.kind === "heading"
              ? `<h2 data-level="${b.level || 1}">${escapeHtml(b.text)}</h2>`
              : `<p>${escapeHtml(b.text)}</p>`,
          )
          .join("") +
        "</article>",
      loadText: async () => text.slice(s.start, s.end).trim(),
      getBlocks: async () => engineBlocks(s, blocksOf(s)),
    })),
    toc,
    // Looked up by id: the scrolled view resolves every chapter's href as it opens, thousands in a huge book.
    resolveHref: (href) => {
      const index = sectionIndex.get(href.split("#")[0]!);
      return index === undefined ? null : { index };
    },
    splitTOCHref: (href) => [href.split("#")[0]!, null],
  };
  searchProbes.set(book, (index, needle) => {
    const section = sections[index];
    return section ? stretchMayHold(text, section.start, section.end, needle) : true;
  });
  return book;
}

/** Whether section `index` of a book may hold a match of a query, given its `probeNeedle`. */
export type SectionProbe = (index: number, needle: string) => boolean;

const searchProbes = new WeakMap<Book, SectionProbe>();

/** The quick test of a TXT book's sections on their plain text, for its search; none for another book. */
export function txtSectionProbe(book: Book): SectionProbe | undefined {
  return searchProbes.get(book);
}

export interface TxtTocEntry {
  depth: number;
  label: string;
  target: string;
  /** The chapter's progression (0..1), by which the location bar names the chapter being read. */
  progression: number;
}

export function txtTableOfContents(
  chapters: readonly TxtChapter[],
  mode: EbookPreferences["txtTocMode"],
  book: Book | null,
): TxtTocEntry[] {
  if (mode === "off") return [];
  const rank = CONFIDENCE_RANK[mode] ?? 1;
  return chapters.flatMap((c, i) =>
    (CONFIDENCE_RANK[c.confidence] ?? 1) <= rank
      ? [
          {
            depth: Math.max(0, c.level - 1),
            label: c.title,
            target: book?.toc?.[i]?.href ?? "txt-section-0",
            progression: c.progression,
          },
        ]
      : [],
  );
}

/**
 * The location bar's chapter at progression p, as an index into its list (the shown entries, first per target):
 * the last shown chapter whose progression is at most p (the first when none is), found in the list by target,
 * else the list's entry at round(p × (count − 1)). −1 for an empty list.
 */
export function txtChapterIndex(
  shown: readonly TxtTocEntry[],
  list: readonly { target: string }[],
  progression: number,
): number {
  if (list.length === 0) return -1;
  const p = Math.min(1, Math.max(0, Number.isFinite(progression) ? progression : 0));
  let chosen = shown[0];
  for (const chapter of shown) if (chapter.progression <= p) chosen = chapter;
  const at = chosen ? list.findIndex((entry) => entry.target === chosen!.target) : -1;
  return at >= 0 ? at : Math.min(list.length - 1, Math.max(0, Math.round(p * (list.length - 1))));
}
