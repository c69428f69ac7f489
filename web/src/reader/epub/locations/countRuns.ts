// The page count's work in its worker (worker.ts), run by run. The worker counts for RUN_MS and then
// says {ran: true} and waits for the page's {go: true}. The page answers as soon as its main thread handles the
// message, so while that thread is held (a collection of its own heap, a layout, a paint) the worker stops within
// one run instead of taking the second core from it: on a loaded two-core machine a worker that counted without a
// pause stretched the page's own full collections past 50 ms.
import { countSection, type CountedSectionInput } from "./sectionLocations";

/** In: the spacing and the sections' members (their bytes transferred). */
export interface CountRequest {
  chars: number;
  sections: CountedSectionInput[];
}

/**
 * Out, in the sections' order: {index, locations} for a section counted here, {index} for one the page must read
 * itself, {ran} between runs, then {done}.
 */
export type CountReply = { index: number; locations?: string[] } | { ran: true } | { done: true };

/** The page's answer to {ran}: the next run may start. */
export interface CountGo {
  go: true;
}

/** How long one run goes on before the worker waits for the page. */
export const RUN_MS = 8;

/**
 * Counts the request's sections in runs of about `runMs`, giving each section's reply to `post` and, after each run
 * but the last, {ran: true}; the next run starts when the promise `resumed` gave then resolves.
 */
export async function countInRuns(
  { chars, sections }: CountRequest,
  post: (reply: CountReply) => void,
  resumed: () => Promise<void>,
  now: () => number = () => performance.now(),
  runMs = RUN_MS,
): Promise<void> {
  let runStart = now();
  for (const [at, section] of sections.entries()) {
    if (at > 0 && now() - runStart >= runMs) {
      const going = resumed();
      post({ ran: true });
      await going;
      runStart = now();
    }
    let locations: string[] | undefined;
    try {
      locations = countSection(section, chars);
    } catch {
      locations = undefined;
    }
    post({ index: section.index, locations });
  }
  post({ done: true });
}
