// Content-engine routing: every book goes to the engine whose route scores it highest (a fixed-document engine for
// comics and PDF pages, the reflowable renderer for everything else, or a route the host page adds). The adaptive
// renderer owns one active engine at a time and remembers what was set on it (styles, layout, spread, marks), so a
// new engine starts where the old one was told to be, with the same listeners attached.
import { UnsupportedFormatError } from "../core/errors";
import type { Book, FixedDocument } from "../core/model";
import type { LayoutMode } from "../layout/page-geometry";
import { MarkStore, type ReaderMark } from "./marks";
import type { ReaderStyles } from "./styles";
import type { RenderSurface } from "./surface";

type Listener = (payload: unknown) => void;

/** What every content engine offers the reader view. Navigation is asynchronous. */
export interface ContentEngine {
  open(book: Book): void | Promise<void>;
  goTo(target: number | string): Promise<unknown>;
  next(): Promise<unknown>;
  prev(): Promise<unknown>;
  goToFraction(fraction: number): Promise<unknown>;
  setStyles(patch: ReaderStyles): unknown;
  setTheme(theme: ReaderStyles["theme"]): unknown;
  setLayout(mode: LayoutMode): unknown;
  setSpread(maxColumnCount: number): unknown;
  setMark(mark: ReaderMark): void;
  removeMark(id: string): void;
  clearMarks(kind?: string): void;
  getMarks(): ReaderMark[];
  getLocation(): unknown;
  getCurrentSurface?(): RenderSurface | null;
  getSectionFractions(): number[];
  refresh(): Promise<unknown>;
  on(event: string, listener: Listener): void;
  off(event: string, listener: Listener): void;
  destroy(): void;
}

export interface ContentEngineHooks {
  beforeNavigate(direction: "next" | "prev"): Promise<boolean>;
}

export interface ContentEngineRoute {
  id: string;
  match(book: Book): number | boolean | null | undefined;
  createEngine(options: { hooks: ContentEngineHooks }): ContentEngine;
}

export const NO_ACTIVE_ENGINE = "No browser content engine is active; open a book before navigating";

export function isFixedDocument(value: unknown): value is FixedDocument & { getPage: unknown } {
  if (typeof value !== "object" || value === null) return false;
  const doc = value as Record<string, unknown>;
  return (
    doc["kind"] === "fixed-document" &&
    typeof doc["format"] === "string" &&
    Number.isInteger(doc["pageCount"]) &&
    (doc["pageCount"] as number) >= 0 &&
    typeof doc["getPage"] === "function"
  );
}

export const matchesBrowserFixedContent = (book: Book): boolean => isFixedDocument(book.fixedDocument);
export const matchesBrowserReflowableContent = (book: Book): boolean => !matchesBrowserFixedContent(book);

const scoreOf = (value: number | boolean | null | undefined): number =>
  value === true ? 1 : typeof value === "number" && Number.isFinite(value) ? value : 0;

export function selectBrowserContentEngine(book: Book, routes: readonly ContentEngineRoute[]): ContentEngineRoute {
  let best: ContentEngineRoute | undefined;
  let bestScore = 0;
  for (const route of routes) {
    const score = scoreOf(route.match(book));
    if (score > bestScore) {
      best = route;
      bestScore = score;
    }
  }
  if (best) return best;
  if (book.fixedDocument)
    throw new UnsupportedFormatError(`No browser fixed-content engine registered for ${book.fixedDocument.format}`);
  throw new UnsupportedFormatError("No browser content engine registered for this book");
}

export class BrowserAdaptiveRenderer implements ContentEngine {
  private readonly routes: readonly ContentEngineRoute[];
  private readonly hooks: ContentEngineHooks;
  private active: ContentEngine | null = null;
  private activeId: string | null = null;
  private readonly listeners: { event: string; listener: Listener }[] = [];
  private readonly marks = new MarkStore();
  private styles: ReaderStyles | undefined;
  private layout: LayoutMode | undefined;
  private spread: number | undefined;

  constructor(routes: readonly ContentEngineRoute[], hooks?: Partial<ContentEngineHooks>) {
    this.routes = routes;
    this.hooks = { beforeNavigate: hooks?.beforeNavigate ?? (async () => true) };
  }

  getActiveEngine(): ContentEngine | null {
    return this.active;
  }

  getActiveEngineId(): string | null {
    return this.activeId;
  }

  async open(book: Book): Promise<void> {
    const route = selectBrowserContentEngine(book, this.routes);
    if (route.id !== this.activeId || !this.active) {
      this.active?.destroy();
      this.active = null;
      const engine = route.createEngine({ hooks: this.hooks });
      this.active = engine;
      this.activeId = route.id;
      for (const { event, listener } of this.listeners) engine.on(event, listener);
    }
    const engine = this.active;
    if (this.styles !== undefined) void Promise.resolve(engine.setStyles(this.styles)).catch(() => {});
    if (this.layout !== undefined) engine.setLayout(this.layout);
    if (this.spread !== undefined) engine.setSpread(this.spread);
    for (const mark of this.marks.values()) engine.setMark(mark);
    await engine.open(book);
  }

  private require(): ContentEngine {
    if (!this.active) throw new UnsupportedFormatError(NO_ACTIVE_ENGINE);
    return this.active;
  }

  async goTo(target: number | string): Promise<void> {
    await this.require().goTo(target);
  }

  async next(): Promise<void> {
    await this.require().next();
  }

  async prev(): Promise<void> {
    await this.require().prev();
  }

  async goToFraction(fraction: number): Promise<void> {
    await this.require().goToFraction(fraction);
  }

  async refresh(): Promise<void> {
    await this.require().refresh();
  }

  setStyles(patch: ReaderStyles): unknown {
    this.styles = patch;
    return this.active?.setStyles(patch);
  }

  setTheme(theme: ReaderStyles["theme"]): unknown {
    this.styles = { ...(this.styles ?? {}), theme };
    return this.active?.setTheme(theme);
  }

  setLayout(mode: LayoutMode): unknown {
    this.layout = mode;
    return this.active?.setLayout(mode);
  }

  setSpread(maxColumnCount: number): unknown {
    this.spread = maxColumnCount;
    return this.active?.setSpread(maxColumnCount);
  }

  setMark(mark: ReaderMark): void {
    this.marks.set(mark);
    this.active?.setMark(mark);
  }

  removeMark(id: string): void {
    this.marks.remove(id);
    this.active?.removeMark(id);
  }

  clearMarks(kind?: string): void {
    this.marks.clear(kind);
    this.active?.clearMarks(kind);
  }

  getMarks(): ReaderMark[] {
    return this.active ? this.active.getMarks() : this.marks.getAll();
  }

  getLocation(): unknown {
    return this.active ? this.active.getLocation() : null;
  }

  getCurrentSurface(): RenderSurface | null {
    return this.active?.getCurrentSurface?.() ?? null;
  }

  getSectionFractions(): number[] {
    return this.active ? this.active.getSectionFractions() : [];
  }

  on(event: string, listener: Listener): void {
    this.listeners.push({ event, listener });
    this.active?.on(event, listener);
  }

  off(event: string, listener: Listener): void {
    const at = this.listeners.findIndex((l) => l.event === event && l.listener === listener);
    if (at >= 0) this.listeners.splice(at, 1);
    this.active?.off(event, listener);
  }

  destroy(): void {
    this.active?.destroy();
    this.active = null;
    this.activeId = null;
    this.listeners.length = 0;
    this.marks.clear();
    this.styles = undefined;
    this.layout = undefined;
    this.spread = undefined;
  }
}

export const createBrowserAdaptiveRenderer = (
  routes: readonly ContentEngineRoute[],
  hooks?: Partial<ContentEngineHooks>,
) => new BrowserAdaptiveRenderer(routes, hooks);
