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

// The longest a preloaded page's fetch holds back the next one (a load that never reports does not stop the rest).
const PRELOAD_STEP_BOUND_MS = 400;

/** Waits until the image has loaded or failed, at most PRELOAD_STEP_BOUND_MS. */
function loadedOrLate(image: HTMLImageElement): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(done, PRELOAD_STEP_BOUND_MS);
    const end = () => {
      clearTimeout(timer);
      done();
    };
    image.addEventListener("load", end, { once: true });
    image.addEventListener("error", end, { once: true });
  });
}

/** The preloaded pages in the order they are fetched: the pages ahead nearest first, then those behind. */
export function preloadOrder(range: { from: number; to: number }, current: number): number[] {
  const order: number[] = [];
  for (let index = Math.max(range.from, current + 1); index <= range.to; index += 1) order.push(index);
  for (let index = Math.min(range.to, current - 1); index >= range.from; index -= 1) order.push(index);
  return order;
}

/**
 * Keeps the pages around the current one ready, once `started`: until the first screen shows, its own pages have the
 * host and the cores to themselves. Every image the host serves reaches the page in small pieces through the host's
 * GTK thread and the page's main thread, so the neighbours are fetched one after the other, nearest first: fetched
 * all at once they held the first page back, and after the first screen they held the page's main thread. The pages
 * in `shown` are loaded by their own images.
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
    const steps: (() => Promise<void>)[] = [];
    for (const index of preloadOrder(range, current)) {
      if (onScreen.has(index)) continue;
      const page = pages[index];
      const key = `${crop ? "crop" : "plain"}:${page.path}`;
      wanted.add(key);
      let image = images.get(key);
      if (image?.hasAttribute("src")) continue;
      if (!image) {
        image = new Image();
        images.set(key, image);
      }
      const held = image;
      const eager = index <= range.eagerTo;
      // The URLs are asked for at once (small answers); the pictures come one by one.
      const request = resolve(page, crop);
      request.catch(() => {
        if (images.get(key) === held) images.delete(key);
      });
      steps.push(async () => {
        const info = await request.catch(() => undefined);
        if (!info || images.get(key) !== held) return;
        held.fetchPriority = eager ? "high" : "low";
        held.src = info.path;
        if (eager && typeof held.decode === "function") held.decode().catch(() => undefined);
        await loadedOrLate(held);
      });
    }
    drop(
      images,
      [...images.keys()].filter((key) => !wanted.has(key)),
    );
    let live = true;
    void (async () => {
      for (const step of steps) {
        if (!live) return;
        await step();
      }
    })();
    return () => {
      live = false;
    };
  }, [pages, current, mode, crop, resolve, started, shownKey]);
  useEffect(() => {
    const images = kept.current;
    return () => drop(images);
  }, []);
}
