// The page images a comic page has asked for: one host request per page and cropping state while it is shown,
// shared by the shown images and the preloader, and forgotten on failure so that a retry asks again. The
// preloader keeps decoded images of the pages around the current one so that turning shows them at once.
import { useEffect, useRef } from "react";
import { type DisplayInfo, resolvePageImage } from "./ComicPageImage";
import type { ComicPage } from "./comicLayout";

export type PageResolver = (page: ComicPage, crop: boolean) => Promise<DisplayInfo>;

export function createPageResolver(): PageResolver {
  const known = new Map<string, Promise<DisplayInfo>>();
  return (page, crop) => {
    const key = `${crop ? "crop" : "plain"}:${page.path}`;
    let request = known.get(key);
    if (!request) {
      request = resolvePageImage(page, crop);
      known.set(key, request);
      request.catch(() => {
        if (known.get(key) === request) known.delete(key);
      });
    }
    return request;
  };
}

const PRELOAD_BEHIND = 2;

/** The pages kept ready around the current page, and those of them fetched first. */
export function preloadWindow(
  current: number,
  pageCount: number,
  mode: "single" | "double",
): { from: number; to: number; eagerTo: number } {
  const ahead = mode === "double" ? 8 : 6;
  const eager = mode === "double" ? 6 : 4;
  return {
    from: Math.max(0, current - PRELOAD_BEHIND),
    to: Math.min(pageCount - 1, current + ahead),
    eagerTo: Math.min(pageCount - 1, current + eager),
  };
}

// Lets go of kept images. An image without a source stops its load and lets go of its picture now, not only once the
// collector takes the element: the reader page stays loaded for the next book unless it has grown heavy.
function drop(images: Map<string, HTMLImageElement>, keys: Iterable<string> = [...images.keys()]): void {
  for (const key of keys) {
    images.get(key)?.removeAttribute("src");
    images.delete(key);
  }
}

/**
 * Keeps the pages around the current one ready, once `started`: until the first screen shows, its own pages have the
 * host and the cores to themselves (every image the host serves goes to the page in small pieces through the GTK
 * thread, so pages fetched beside the first one hold it back). The pages in `shown` are loaded by their own images.
 */
export function usePreloadedPages(
  pages: readonly ComicPage[],
  current: number,
  mode: "single" | "double" | "strip",
  crop: boolean,
  resolve: PageResolver,
  started: boolean,
  shown: readonly number[],
): void {
  const kept = useRef(new Map<string, HTMLImageElement>());
  const shownKey = shown.join(",");
  useEffect(() => {
    const images = kept.current;
    if (mode === "strip" || pages.length === 0) {
      drop(images);
      return;
    }
    if (!started) return;
    const range = preloadWindow(current, pages.length, mode);
    const onScreen = new Set(shownKey.split(",").map(Number));
    const wanted = new Set<string>();
    for (let index = range.from; index <= range.to; index += 1) {
      if (onScreen.has(index)) continue;
      const page = pages[index];
      const key = `${crop ? "crop" : "plain"}:${page.path}`;
      wanted.add(key);
      if (images.has(key)) continue;
      const image = new Image();
      images.set(key, image);
      const eager = index <= range.eagerTo;
      resolve(page, crop)
        .then((info) => {
          if (images.get(key) !== image) return;
          image.fetchPriority = eager ? "high" : "low";
          image.src = info.path;
          if (eager && typeof image.decode === "function") image.decode().catch(() => undefined);
        })
        .catch(() => {
          if (images.get(key) === image) images.delete(key);
        });
    }
    drop(
      images,
      [...images.keys()].filter((key) => !wanted.has(key)),
    );
  }, [pages, current, mode, crop, resolve, started, shownKey]);
  useEffect(() => {
    const images = kept.current;
    return () => drop(images);
  }, []);
}
