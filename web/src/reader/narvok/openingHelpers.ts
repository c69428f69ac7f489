// Small pieces of the engine page's opening: waiting briefly for the serif face, the parsed book wrapped so that a
// view cannot destroy it, and idle callbacks with a timer where the web view has none.
import type { Book } from "narvok/renderer";
import { loadReadingSerif, READING_SERIF_FAMILY, registerReadingSerif } from "../shared/readingFont";
import { needsSerifFont } from "./engineStyles";

export const SERIF_FAMILY = READING_SERIF_FAMILY;

export async function waitForSerif(family: string): Promise<boolean> {
  if (!needsSerifFont(family as never) || typeof document === "undefined" || !document.fonts) return false;
  registerReadingSerif();
  return loadReadingSerif(document);
}

/** The parsed book as the reader view sees it: its own `destroy` hidden, so one parse serves every view mode. */
export function undestroyable(book: Book): Book {
  return new Proxy(book, {
    get(target, key) {
      if (key === "destroy") return undefined;
      const value = Reflect.get(target, key, target) as unknown;
      return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
    },
  });
}

export function whenIdle(run: () => void, timeout: number): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(run, { timeout });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 1_000);
  return () => clearTimeout(id);
}
