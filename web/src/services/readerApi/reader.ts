// Wrappers of the reader-window and content commands, and the reader events. Loading a publication's content
// first saves its queued position, so that the content opens where the reader really is.
import { SHELL_COMMANDS, invokeHost, isHostAvailable, listenHostEvent, toAssetUrl } from "../../bridge/hostBridge";
import { setCurrentLocation } from "../../bridge/locationHistory";
import { findPreviewPublication, isRichPreview, previewLibrary } from "../../bridge/preview";
import { HOST_EVENTS, WINDOW_EVENTS, dispatchWindowEvent } from "../../bridge/windowEvents";
import { hostCommand } from "./hostCommand";
import { type LibraryItem, toLibraryItem } from "./libraryItems";
import { type FileFingerprint, isFileFingerprint } from "./managedFiles";
import { PREVIEW_TEXT } from "./previewData";
import type { PublicationSummary } from "./records";
import { flushReadingProgress } from "./saveQueues";

export async function openReaderWindow(
  publicationId: string,
  locatorJson?: string,
  startSession = true,
): Promise<boolean> {
  if (!isHostAvailable()) {
    const sample = findPreviewPublication(publicationId);
    if (sample) {
      dispatchWindowEvent(WINDOW_EVENTS.previewOpen, {
        publicationId,
        title: sample.title,
        author: sample.author,
        format: sample.format,
        locatorJson: locatorJson ?? null,
      });
    }
    return false;
  }
  await hostCommand("open_reader_window", { publicationId, locatorJson: locatorJson ?? null, startSession });
  return true;
}

export async function showReaderWindow(publicationId: string): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("show_reader_window", { publicationId });
}

export async function listOpenPublicationIds(): Promise<string[]> {
  if (!isHostAvailable()) return isRichPreview() ? [previewLibrary[0].id] : [];
  return hostCommand<string[]>("list_open_publication_ids");
}

export async function currentReaderPublicationId(): Promise<string | null> {
  if (!isHostAvailable()) return null;
  return hostCommand<string | null>("current_reader_publication_id");
}

interface PublicationContentRecord {
  publication: PublicationSummary;
  textContent: string | null;
  textChapters: unknown[] | null;
  comicPages: unknown[] | null;
  comicVolumes: unknown[] | null;
  progress: { locatorJson?: string | null; [member: string]: unknown } | null;
  epubPackage?: unknown;
  file?: unknown;
}

export interface PublicationContent {
  publication: LibraryItem;
  textContent: string | null;
  textChapters: unknown[];
  comicPages: unknown[] | null;
  comicVolumes: unknown[];
  progress: PublicationContentRecord["progress"];
  /** An EPUB's package summary as the host gave it (outside input: the EPUB page checks it before any use). */
  epubPackage?: unknown;
  /** The book file's fingerprint as the host took it with the record, when it gave a well-formed one. */
  file?: FileFingerprint;
}

export async function loadPublicationContent(publicationId: string): Promise<PublicationContent> {
  if (!isHostAvailable()) {
    const sample = findPreviewPublication(publicationId) ?? previewLibrary[0];
    const publication: LibraryItem = {
      ...sample,
      format: sample.type === "ebook" ? "TXT" : sample.format,
      shelfIds: [],
      coverPath: null,
      sourcePath: "",
      sourceFileName: sample.title,
      pageCount: null,
      createdAt: "2026-12-01T08:00:00Z",
      lastOpenedAt: null,
    };
    return sample.type === "ebook"
      ? {
          publication,
          textContent: PREVIEW_TEXT,
          textChapters: [{ title: sample.title, progression: 0, startOffset: 0, level: 2, confidence: "strict" }],
          comicPages: null,
          comicVolumes: [],
          progress: null,
        }
      : { publication, textContent: null, textChapters: [], comicPages: [], comicVolumes: [], progress: null };
  }
  await flushReadingProgress(publicationId);
  // A TXT book's text comes apart from the record, as the answer itself: inside a JSON answer a 250 MB text was
  // parsed on the page in one stretch, and the answer and the parsed text were held side by side.
  const content = await hostCommand<PublicationContentRecord>("get_publication_content", {
    publicationId,
    textApart: true,
  });
  const textContent =
    content.textContent ??
    (content.publication.format.toUpperCase() === "TXT"
      ? await hostCommand<string | null>("get_publication_text", { publicationId })
      : null);
  if (content.progress?.locatorJson) setCurrentLocation(publicationId, content.progress.locatorJson);
  return {
    publication: toLibraryItem(content.publication),
    textContent,
    textChapters: content.textChapters ?? [],
    comicPages: content.comicPages,
    comicVolumes: content.comicVolumes ?? [],
    progress: content.progress,
    epubPackage: content.epubPackage ?? null,
    ...(isFileFingerprint(content.file) ? { file: content.file } : {}),
  };
}

export function managedPublicationFileFingerprint(publicationId: string): Promise<unknown> {
  return hostCommand("managed_publication_file_fingerprint", { publicationId });
}

export function readNarvokParseCache(publicationId: string): Promise<string | null> {
  return hostCommand<string | null>("read_narvok_parse_cache", { publicationId });
}

/**
 * Stores a parse cache document: `encodedArguments` is the command's arguments {publicationId, cacheJson} already
 * written as UTF-8 JSON (by the cache worker, or in slices for an EPUB's locations), so that a text of megabytes is
 * never serialised on the page in one go.
 */
export async function writeNarvokParseCacheArguments(encodedArguments: ArrayBuffer): Promise<void> {
  await hostCommand("write_narvok_parse_cache", encodedArguments);
}

export async function removeNarvokParseCache(publicationId: string): Promise<void> {
  await hostCommand("remove_narvok_parse_cache", { publicationId });
}

export async function resolveComicPage(handle: string): Promise<string> {
  const path = await hostCommand<string>("resolve_comic_page", { handle });
  return toAssetUrl(path) ?? "";
}

export async function resolveComicDisplayPage<T extends { path?: string | null }>(handle: string): Promise<T> {
  const page = await hostCommand<T>("resolve_comic_display_page", { handle });
  return { ...page, path: toAssetUrl(page.path) ?? "" };
}

export async function setReaderWindowOpacity(percent: number): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("set_reader_window_opacity", { percent });
}

export async function showReaderSystemMenu(): Promise<void> {
  if (!isHostAvailable()) return;
  await hostCommand("show_reader_system_menu");
}

/** "reader-open" from the host; in preview mode the window event that openReaderWindow fires. */
export async function listenReaderOpen(handler: (payload: unknown) => void): Promise<() => void> {
  if (!isHostAvailable()) {
    const listener = (event: Event) => handler((event as CustomEvent).detail);
    window.addEventListener(WINDOW_EVENTS.previewOpen, listener);
    return () => window.removeEventListener(WINDOW_EVENTS.previewOpen, listener);
  }
  return listenHostEvent(HOST_EVENTS.readerOpen, (event) => handler(event.payload));
}

/** "reader-shown" (with its payload) and "reader-closed" (with nothing), one unsubscribe for both; host only. */
export async function listenReaderVisibility(handler: (payload?: unknown) => void): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  const shown = await listenHostEvent(HOST_EVENTS.readerShown, (event) => handler(event.payload));
  try {
    const closed = await listenHostEvent(HOST_EVENTS.readerClosed, () => handler());
    return () => {
      shown();
      closed();
    };
  } catch (error) {
    shown();
    throw error;
  }
}

export async function listenPublicationInvalidated(handler: (payload: unknown) => void): Promise<() => void> {
  if (!isHostAvailable()) return () => undefined;
  return listenHostEvent(HOST_EVENTS.publicationInvalidated, (event) => handler(event.payload));
}

export async function closeCurrentWindow(): Promise<void> {
  if (!isHostAvailable()) return;
  await invokeHost(SHELL_COMMANDS.closeWindow);
}

/** Flips full screen: the window's with the host, the page's own without; gives the new state. */
export async function toggleFullscreen(): Promise<boolean> {
  if (isHostAvailable()) {
    const next = !(await invokeHost<boolean>(SHELL_COMMANDS.isFullscreen));
    await invokeHost(SHELL_COMMANDS.setFullscreen, { value: next });
    return next;
  }
  if (document.fullscreenElement) {
    await document.exitFullscreen();
    return false;
  }
  await document.documentElement.requestFullscreen();
  return true;
}
