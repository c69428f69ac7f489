// The reader view: the one door through which a host page reads a book. It opens an input through the parser
// registry (or takes an already parsed book), passes it through plugins and extensions, routes it to a content
// engine, and offers paging, styles, marks, the table of contents, search and position events. Each open starts
// with a fresh engine; listeners registered on the view follow every engine the view creates.
//
// The parsers are not imported here: the DOM adapter and URL factory an open needs are loaded on demand, so a page
// that takes its book from elsewhere (the parse cache) never loads the parser runtime.
import type { Book, BookInput, ParserOptions, TOCItem } from "../core/model";
import { registry } from "../core/registry";
import { searchBook, searchBookByUnit, type SearchOptions } from "../core/search";
import { createSectionLookup, flattenTOC, resolveSectionIndex } from "../core/units";
import { applyPlugins, isReaderExtension, type PluginEntry, type ReaderExtension } from "../extensions/activation";
import { createExtensionHost, type ExtensionHost } from "../extensions/registries";
import { ExtensionRegistry } from "../extensions/activation";
import type { LayoutMode } from "../layout/page-geometry";
import {
  BrowserAdaptiveRenderer,
  matchesBrowserFixedContent,
  matchesBrowserReflowableContent,
  type ContentEngine,
  type ContentEngineHooks,
  type ContentEngineRoute,
} from "./adaptive-renderer";
import { BrowserRenderer } from "./browser-renderer";
import { BrowserFixedRenderer, type BrowserFixedRendererOptions } from "./fixed-renderer";
import type { ContentRange, ReaderMark } from "./marks";
import type { ReaderStyles } from "./styles";
import type { RenderSurface } from "./surface";
import type { TextChunk, TextSearchHit, TextProvider } from "./text-provider";

type Listener = (payload: unknown) => void;

export interface ReaderLocation {
  index: number;
  fraction: number;
  totalFraction: number;
  tocItem?: TOCItem | null;
  reason: string;
  [key: string]: unknown;
}

export interface ReaderOptions {
  container: HTMLElement;
  parserOptions?: ParserOptions;
  plugins?: PluginEntry[];
  contentEngineRoutes?: ContentEngineRoute[];
  createFixedContentEngine?(hooks: ContentEngineHooks): ContentEngine;
  createReflowableContentEngine?(hooks: ContentEngineHooks): ContentEngine;
  beforeNavigate?(direction: "next" | "prev"): boolean | Promise<boolean>;
  styles?: ReaderStyles;
  layout?: LayoutMode;
  maxColumnCount?: number;
  [key: string]: unknown;
}

export interface TOCViewItem {
  id: string;
  label: string;
  target: string;
  active: boolean;
  children?: TOCViewItem[];
}

export class ReaderView {
  private readonly options: ReaderOptions;
  private renderer: BrowserAdaptiveRenderer;
  private book: Book | null = null;
  private readonly listeners: { event: string; listener: Listener; wrapper: Listener }[] = [];
  private readonly pluginEntries: PluginEntry[];
  readonly extensionHost: ExtensionHost = createExtensionHost();
  readonly extensions = new ExtensionRegistry();

  constructor(options: ReaderOptions) {
    this.options = options;
    this.pluginEntries = [...(options.plugins ?? [])];
    for (const entry of this.pluginEntries) {
      if (!isReaderExtension(entry)) continue;
      this.extensions.install(entry, { replace: true });
      this.extensionHost.settings.registerExtension(entry.manifest);
    }
    this.renderer = this.createRenderer();
  }

  // ---- Engines ---------------------------------------------------------------------------------------------

  private routes(hooks: ContentEngineHooks): ContentEngineRoute[] {
    const options = this.options;
    const engineOptions = { ...options, beforeNavigate: hooks.beforeNavigate };
    return [
      ...(options.contentEngineRoutes ?? []),
      {
        id: "fixed-document",
        match: matchesBrowserFixedContent,
        createEngine: ({ hooks: h }) =>
          options.createFixedContentEngine?.(h) ??
          new BrowserFixedRenderer({
            ...engineOptions,
            beforeNavigate: h.beforeNavigate,
          } as BrowserFixedRendererOptions),
      },
      {
        id: "reflowable-browser",
        match: matchesBrowserReflowableContent,
        createEngine: ({ hooks: h }) =>
          options.createReflowableContentEngine?.(h) ??
          new BrowserRenderer({ ...engineOptions, beforeNavigate: h.beforeNavigate }),
      },
    ];
  }

  private createRenderer(): BrowserAdaptiveRenderer {
    const configured = this.options.beforeNavigate;
    const hooks: ContentEngineHooks = {
      beforeNavigate: async (direction) => (configured ? (await configured(direction)) !== false : true),
    };
    const renderer = new BrowserAdaptiveRenderer(this.routes(hooks), hooks);
    for (const { event, wrapper } of this.listeners) renderer.on(event, wrapper);
    return renderer;
  }

  private replaceRenderer(): void {
    this.renderer.destroy();
    this.renderer = this.createRenderer();
  }

  getRenderer(): BrowserAdaptiveRenderer {
    return this.renderer;
  }

  // ---- Opening ---------------------------------------------------------------------------------------------

  private async parserOptions(): Promise<ParserOptions> {
    const { BrowserDOMAdapter, BrowserURLFactory } = await import("../parsers/browser-adapter");
    return { domAdapter: new BrowserDOMAdapter(), urlFactory: new BrowserURLFactory(), ...this.options.parserOptions };
  }

  async open(input: BookInput): Promise<Book> {
    this.close();
    this.replaceRenderer();
    const book = await registry.open(input, await this.parserOptions());
    return this.present(book);
  }

  async openBook(book: Book): Promise<Book> {
    this.close();
    this.replaceRenderer();
    return this.present(book);
  }

  private async present(parsed: Book): Promise<Book> {
    const book = await applyPlugins(parsed, this.pluginEntries, this.extensionHost);
    this.book = book;
    await this.renderer.open(book);
    return book;
  }

  getBook(): Book | null {
    return this.book;
  }

  getMetadata(): Book["metadata"] | undefined {
    return this.book?.metadata;
  }

  getTOC(): TOCItem[] | undefined {
    return this.book?.toc;
  }

  close(): void {
    const book = this.book;
    this.book = null;
    book?.destroy?.();
  }

  destroy(): void {
    this.close();
    this.renderer.destroy();
    this.listeners.length = 0;
  }

  // ---- Navigation ------------------------------------------------------------------------------------------

  goTo(target: number | string): Promise<void> {
    return this.renderer.goTo(target);
  }

  next(): Promise<void> {
    return this.renderer.next();
  }

  prev(): Promise<void> {
    return this.renderer.prev();
  }

  /** Turns toward the right edge of the screen: back through a right-to-left book, forward through any other. */
  goRight(): Promise<void> {
    return this.book?.dir === "rtl" ? this.prev() : this.next();
  }

  goLeft(): Promise<void> {
    return this.book?.dir === "rtl" ? this.next() : this.prev();
  }

  goToFraction(fraction: number): Promise<void> {
    return this.renderer.goToFraction(fraction);
  }

  refresh(): Promise<void> {
    return this.renderer.refresh();
  }

  getSectionFractions(): number[] {
    return this.renderer.getSectionFractions();
  }

  getLocation(): ReaderLocation | null {
    const location = this.renderer.getLocation() as ReaderLocation | null;
    if (!location || location.tocItem !== undefined) return location;
    return { ...location, tocItem: this.getCurrentTOCItem(location) };
  }

  // ---- Contents --------------------------------------------------------------------------------------------

  getCurrentTOCItem(location?: ReaderLocation | null): TOCItem | null {
    const book = this.book;
    if (!book?.toc || book.toc.length === 0) return null;
    const at = location ?? (this.renderer.getLocation() as ReaderLocation | null);
    if (!at) return null;
    if (at.tocItem !== undefined) return at.tocItem;
    const lookup = createSectionLookup(book);
    let best: TOCItem | null = null;
    let bestIndex = -Infinity;
    const walk = (items: readonly TOCItem[]) => {
      for (const item of items) {
        let index: number;
        try {
          index = resolveSectionIndex(book, item.href, lookup);
        } catch (error) {
          console.error("Error resolving TOC item:", error);
          index = -1;
        }
        if (index >= 0) {
          if (index < at.index && index >= bestIndex) {
            best = item;
            bestIndex = index;
          } else if (index === at.index && bestIndex < at.index) {
            best = item;
            bestIndex = index;
          }
        }
        if (item.subitems) walk(item.subitems);
      }
    };
    walk(book.toc);
    return best;
  }

  getTOCViewItems(options: { items?: TOCItem[]; location?: ReaderLocation | null } = {}): TOCViewItem[] {
    const book = this.book;
    const items = options.items ?? book?.toc ?? [];
    if (!book || items.length === 0) return [];
    let location = options.location ?? (this.renderer.getLocation() as ReaderLocation | null);
    if (location && location.tocItem === null) location = { ...location, tocItem: undefined };
    const current = location ? this.getCurrentTOCItem(location) : null;
    const currentHref = current?.href.trim() ?? "";
    const hrefCounts = new Map<string, number>();
    for (const item of flattenTOC(items)) {
      const href = item.href.trim();
      hrefCounts.set(href, (hrefCounts.get(href) ?? 0) + 1);
    }
    let order = 0;
    const build = (list: readonly TOCItem[]): TOCViewItem[] =>
      list.map((item) => {
        const id = `${order++}-${item.href}`;
        const href = item.href.trim();
        const active =
          item === current || (currentHref !== "" && href === currentHref && (hrefCounts.get(href) ?? 0) <= 1);
        const view: TOCViewItem = { id, label: item.label || "Untitled", target: item.href, active };
        if (item.subitems && item.subitems.length > 0) view.children = build(item.subitems);
        return view;
      });
    return build(items);
  }

  // ---- Search and text -------------------------------------------------------------------------------------

  search(query: string, options?: SearchOptions) {
    return this.book ? searchBook(this.book, query, options) : Promise.resolve([]);
  }

  searchContentUnits(query: string, options?: SearchOptions) {
    return this.book ? searchBookByUnit(this.book, query, options) : Promise.resolve([]);
  }

  getCurrentSurface(): RenderSurface | null {
    return this.renderer.getCurrentSurface();
  }

  getCurrentTextProvider(): TextProvider | null {
    return this.getCurrentSurface()?.textProvider ?? null;
  }

  async getCurrentText(range?: ContentRange): Promise<TextChunk[]> {
    const provider = this.getCurrentTextProvider();
    return provider ? provider.getText(range) : [];
  }

  async searchCurrentText(query: string, range?: ContentRange): Promise<TextSearchHit[]> {
    const provider = this.getCurrentTextProvider();
    return provider && typeof provider.search === "function" ? provider.search(query, range) : [];
  }

  // ---- Styles and marks ------------------------------------------------------------------------------------

  setStyles(patch: ReaderStyles): unknown {
    return this.renderer.setStyles(patch);
  }

  setTheme(theme: ReaderStyles["theme"]): unknown {
    return this.renderer.setTheme(theme);
  }

  setLayout(mode: LayoutMode): unknown {
    return this.renderer.setLayout(mode);
  }

  setSpread(maxColumnCount: number): unknown {
    return this.renderer.setSpread(maxColumnCount);
  }

  setMark(mark: ReaderMark): void {
    this.renderer.setMark(mark);
  }

  removeMark(id: string): void {
    this.renderer.removeMark(id);
  }

  clearMarks(kind?: string): void {
    this.renderer.clearMarks(kind);
  }

  getMarks(): ReaderMark[] {
    return this.renderer.getMarks();
  }

  // ---- Events ----------------------------------------------------------------------------------------------

  on(event: string, listener: Listener): void {
    const wrapper: Listener =
      event === "relocate"
        ? (payload) => {
            const location = payload as ReaderLocation | null;
            if (location && location.tocItem === undefined)
              listener({ ...location, tocItem: this.getCurrentTOCItem(location) });
            else listener(payload);
          }
        : listener;
    this.listeners.push({ event, listener, wrapper });
    this.renderer.on(event, wrapper);
  }

  off(event: string, listener: Listener): void {
    const at = this.listeners.findIndex((l) => l.event === event && l.listener === listener);
    if (at < 0) return;
    const [entry] = this.listeners.splice(at, 1);
    this.renderer.off(event, entry!.wrapper);
  }

  // ---- Extensions ------------------------------------------------------------------------------------------

  private forgetActivation(id: string): void {
    try {
      this.extensionHost.subscriptions.deactivateExtension(id);
    } finally {
      this.extensionHost.commands.unregisterExtension(id);
    }
  }

  installExtension(extension: ReaderExtension, options: { replace?: boolean } = {}): void {
    this.extensions.install(extension, options);
    const id = extension.manifest.id;
    const at = this.pluginEntries.findIndex((e) => isReaderExtension(e) && e.manifest.id === id);
    if (at >= 0) this.forgetActivation(id);
    this.extensionHost.settings.registerExtension(extension.manifest);
    if (at >= 0) this.pluginEntries[at] = extension;
    else this.pluginEntries.push(extension);
  }

  uninstallExtension(id: string): boolean {
    if (!this.extensions.has(id)) return false;
    this.extensions.uninstall(id);
    try {
      this.forgetActivation(id);
    } finally {
      this.extensionHost.settings.unregisterExtension(id);
      for (let i = this.pluginEntries.length - 1; i >= 0; i--) {
        const entry = this.pluginEntries[i]!;
        if (isReaderExtension(entry) && entry.manifest.id === id) this.pluginEntries.splice(i, 1);
      }
    }
    return true;
  }

  getExtension(id: string) {
    return this.extensions.get(id);
  }

  hasExtension(id: string): boolean {
    return this.extensions.has(id);
  }

  getInstalledExtensions() {
    return this.extensions.list();
  }

  getExtensionManifests() {
    return this.extensions.manifests();
  }

  getExtensionContributions() {
    return this.extensions.contributions();
  }

  getExtensionCommands() {
    return this.extensionHost.commands.listCommands();
  }

  hasExtensionCommand(id: string): boolean {
    return this.extensionHost.commands.hasCommand(id);
  }

  executeExtensionCommand(id: string, ...args: unknown[]): Promise<unknown> {
    return this.extensionHost.commands.executeCommand(id, ...args);
  }

  getExtensionSettings(extensionId?: string) {
    return this.extensionHost.settings.list(extensionId);
  }

  getExtensionSetting(id: string, key: string, fallback?: unknown): unknown {
    return this.extensionHost.settings.get(id, key, fallback);
  }

  updateExtensionSetting(id: string, key: string, value: unknown): void {
    this.extensionHost.settings.update(id, key, value);
  }

  getExtensionSettingsSnapshot() {
    return this.extensionHost.settings.toJSON();
  }

  loadExtensionSettingsSnapshot(snapshot: unknown): void {
    this.extensionHost.settings.load(snapshot);
  }
}

export const createReader = (options: ReaderOptions) => new ReaderView(options);
