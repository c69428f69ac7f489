// Where a reader page for a tab mounts. The root hands a page the loaded content, a back action and a ready
// callback; the page reports readiness once its first content is shown. A page module (comic, EPUB, the e-book
// engine's) registers itself with `registerReaderPage`; the root preloads and picks by format. A format no module
// has registered shows the placeholder page below, which names the book and says no engine reads it.
import { type ComponentType, useEffect } from "react";
import { useI18n } from "../i18n/useI18n";
import type { PublicationContent } from "../services/readerApi/reader";

export interface ReaderPageProps {
  content: PublicationContent;
  /** Closes the reader (the page's way back to the library). */
  onBack: () => void;
  /** Called once the page's first content is on screen. */
  onReady: () => void;
  /** The opening trace of this open, for pages that time their own stages. */
  performanceTraceId?: string;
}

export type ReaderPageKind = "comic" | "epub" | "narvok";

export interface ReaderPageModule {
  page: ComponentType<ReaderPageProps>;
  /** Loads what the page needs for a format ahead of time (the engine runtime). */
  preload?: (format: string) => Promise<void>;
}

type PageLoader = () => Promise<ReaderPageModule>;

const loaders = new Map<ReaderPageKind, PageLoader>();
const loaded = new Map<ReaderPageKind, Promise<ReaderPageModule>>();

/** Installs the loader of a page kind (the page modules call this); the module is loaded on first use. */
export function registerReaderPage(kind: ReaderPageKind, loader: PageLoader): void {
  loaders.set(kind, loader);
  loaded.delete(kind);
}

/** Drops every registration (tests). */
export function resetReaderPages(): void {
  loaders.clear();
  loaded.clear();
}

/** The page that shows a loaded publication of this format. */
export function pageKindForFormat(format: string): ReaderPageKind {
  const upper = format.toUpperCase();
  if (upper === "DIR") return "comic";
  if (upper === "EPUB") return "epub";
  return "narvok";
}

/** The page module to preload for a requested format; none for an empty format. */
export function preloadKindForFormat(format: string): ReaderPageKind | undefined {
  const upper = format.toUpperCase();
  if (upper === "") return undefined;
  if (upper === "EPUB") return "epub";
  if (upper === "CBZ" || upper === "ZIP" || upper === "DIR") return "comic";
  return "narvok";
}

export function loadReaderPage(kind: ReaderPageKind): Promise<ReaderPageModule> {
  let module = loaded.get(kind);
  if (!module) {
    const loader = loaders.get(kind);
    module = loader ? loader() : Promise.resolve({ page: PlaceholderReaderPage });
    // A failed load is tried again next time.
    module.catch(() => loaded.delete(kind));
    loaded.set(kind, module);
  }
  return module;
}

export async function preloadReaderPage(format: string): Promise<void> {
  const kind = preloadKindForFormat(format);
  if (!kind) return;
  const module = await loadReaderPage(kind);
  if (kind === "narvok" && module.preload) await module.preload(format);
}

/** Stands in for the reader pages that are not built yet: the title, the author and a line saying so. */
export function PlaceholderReaderPage({ content, onBack, onReady }: ReaderPageProps) {
  const { t } = useI18n();
  useEffect(() => {
    onReady();
  }, [onReady]);
  const { publication } = content;
  return (
    <section className="reader-placeholder-page" data-format={publication.format}>
      <h1 className="reader-placeholder-title" dir="auto">
        {publication.title}
      </h1>
      {publication.author ? (
        <p className="reader-placeholder-author" dir="auto">
          {publication.author}
        </p>
      ) : null}
      <p className="reader-placeholder-note" role="note">
        {t("readerWindow.engineUnavailable")}
      </p>
      <button type="button" onClick={onBack}>
        {t("app.backToLibrary")}
      </button>
    </section>
  );
}
