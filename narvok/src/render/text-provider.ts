// Text providers: how the text a renderer shows can be read and searched, chunk by chunk, and the event
// registry through which renderers report to their owner.
import type { ContentLocation, ContentRange, Rect } from "./marks";
import { foldCase } from "../core/case-fold";

export interface TextChunk {
  id: string;
  text: string;
  location?: ContentLocation;
  rects: Rect[];
}

export interface TextSearchHit {
  chunk: TextChunk;
  range: ContentRange;
  score: 1;
}

export interface TextProvider {
  getText(range?: ContentRange): TextChunk[] | Promise<TextChunk[]>;
  search(query: string, range?: ContentRange): TextSearchHit[] | Promise<TextSearchHit[]>;
}

type RangeOf = (chunk: TextChunk, index: number) => ContentRange | undefined;

const defaultRange: RangeOf = (chunk) => (chunk.location ? { start: chunk.location } : undefined);

export function searchTextChunks(
  chunks: readonly TextChunk[],
  query: string,
  getRange: RangeOf = defaultRange,
): TextSearchHit[] {
  const needle = foldCase(query.trim());
  if (!needle) return [];
  const hits: TextSearchHit[] = [];
  chunks.forEach((chunk, index) => {
    if (!foldCase(chunk.text).includes(needle)) return;
    const range = getRange(chunk, index);
    if (range) hits.push({ chunk, range, score: 1 });
  });
  return hits;
}

export function createTextProvider(
  chunks: readonly TextChunk[] | (() => readonly TextChunk[]),
  options: { filterChunk?: (chunk: TextChunk, range: ContentRange) => boolean; getRange?: RangeOf } = {},
): TextProvider {
  const current = () => (typeof chunks === "function" ? chunks() : chunks);
  const select = (range?: ContentRange) => {
    const list = [...current()];
    return range && options.filterChunk ? list.filter((c) => options.filterChunk!(c, range)) : list;
  };
  return {
    getText: (range) => select(range),
    search: (query, range) => searchTextChunks(select(range), query, options.getRange),
  };
}

type Listener = (payload: unknown) => void;

export interface EventTarget {
  on(name: string, listener: Listener): void;
  off(name: string, listener: Listener): void;
}

export class EventRegistry implements EventTarget {
  private readonly listeners = new Map<string, Set<Listener>>();

  on(name: string, listener: Listener): void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(listener);
  }

  off(name: string, listener: Listener): void {
    this.listeners.get(name)?.delete(listener);
  }

  emit(name: string, payload?: unknown): void {
    for (const listener of this.listeners.get(name) ?? []) listener(payload);
  }

  replayTo(target: EventTarget): void {
    for (const [name, set] of this.listeners) for (const listener of set) target.on(name, listener);
  }

  detachFrom(target: EventTarget): void {
    for (const [name, set] of this.listeners) for (const listener of set) target.off(name, listener);
  }

  clear(): void {
    this.listeners.clear();
  }
}
