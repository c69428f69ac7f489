// The book's locations made mostly off the page's main thread. Read on the page, every section's XHTML became a
// document of the page's heap, and the collections of a long book's count held the page for up to a tenth of a
// second. So each linear section that loads by the plain read of an XHTML member is handed, as its compressed
// bytes, to a worker (worker.ts) that counts it from its markup; a section the worker leaves (one the
// page reads otherwise, or markup it is not sure of) is read and walked on the page in slices, as before. The CFIs
// are the same either way, and come in the sections' order. The worker starts once the first screen has settled,
// and counts in short runs, each begun only when the page has handled the last one's end (countRuns.ts).
import { compressedSections, locationSource, type CompressedSection } from "../layout/book";
import { generateLocations, generateSectionLocations, type LocationSource } from "./locations";
import type { CountGo, CountReply, CountRequest } from "./countRuns";
import type { CountedSectionInput } from "./sectionLocations";
import type { EpubBook } from "../types";
import { diagnosticsEnabled, recordDiagnostic } from "../../narvok/diagnostics";

const abortError = () => new DOMException("Aborted", "AbortError");

/** Starts a worker of the count; undefined where the page has none. */
export type StartWorker = () => Worker | undefined;

/**
 * How long the worker waits after the first content: the page draws its first frames then, and a
 * worker started beside them on a two-core machine held those frames (stretches of 50 to 120 ms in the
 * first 100 ms of a 1 MB book's opens, none once the worker started 250 ms later).
 */
export const FIRST_SCREEN_SETTLE_MS = 250;

const afterFirstScreen = () => new Promise<void>((resolve) => setTimeout(resolve, FIRST_SCREEN_SETTLE_MS));

export interface CountOptions {
  signal?: AbortSignal;
  startWorker?: StartWorker;
  /** Resolves once the page's first screen has settled, when the worker may start. */
  settle?: () => Promise<void>;
}

const startCountWorker: StartWorker = () => {
  if (typeof Worker !== "function") return undefined;
  try {
    return new Worker(new URL("./worker.ts", import.meta.url), { type: "module" });
  } catch {
    // A page that may not start one counts as before.
    return undefined;
  }
};

/**
 * The worker's count of `inputs`, each section's locations given to `counted` as they come; resolves when all are
 * answered. A worker that fails leaves every section it has not answered to the page.
 */
function countInWorker(
  worker: Worker,
  inputs: CountedSectionInput[],
  chars: number,
  counted: (index: number, locations: string[]) => void,
  signal: AbortSignal | undefined,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const end = () => {
      worker.terminate();
      signal?.removeEventListener("abort", aborted);
    };
    const aborted = () => {
      end();
      reject(abortError());
    };
    signal?.addEventListener("abort", aborted, { once: true });
    worker.onmessage = (event: MessageEvent<CountReply>) => {
      const data = event.data;
      if ("done" in data) {
        end();
        resolve();
      } else if ("ran" in data) worker.postMessage({ go: true } satisfies CountGo);
      else if (Array.isArray(data.locations)) counted(data.index, data.locations);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      end();
      resolve();
    };
    const request: CountRequest = { chars, sections: inputs };
    worker.postMessage(
      request,
      inputs.map((input) => input.bytes.buffer),
    );
  });
}

/** The locations of the `indices` of `source`'s sections, read and walked on the page in one walk, in that order. */
const walkOnPage = (
  source: LocationSource,
  indices: readonly number[],
  chars: number,
  signal: AbortSignal | undefined,
) =>
  generateSectionLocations(
    { sections: indices.map((index) => source.sections[index]!), cfiOfRange: source.cfiOfRange },
    chars,
    {
      signal,
    },
  );

/** Walks the `indices` of `source`'s sections on the page and puts each one's locations at its place in `made`. */
async function walkIntoPlace(
  source: LocationSource,
  indices: readonly number[],
  made: (string[] | undefined)[],
  chars: number,
  signal: AbortSignal | undefined,
): Promise<void> {
  if (indices.length === 0) return;
  const walked = await walkOnPage(source, indices, chars, signal);
  indices.forEach((index, at) => (made[index] = walked[at]));
}

const indicesWhere = (length: number, keep: (index: number) => boolean) =>
  Array.from({ length }, (_, index) => index).filter(keep);

/** The book's locations, `chars` characters apart (see the file's opening note). */
export function countLocations(book: EpubBook, chars: number, signal?: AbortSignal): Promise<string[]> {
  return countSectionLocations(locationSource(book), compressedSections(book), chars, { signal });
}

/**
 * The locations of `source`'s sections: those with a member in `members` (by index) counted in a worker, the
 * others walked on the page.
 */
export async function countSectionLocations(
  source: LocationSource,
  members: readonly (CompressedSection | undefined)[],
  chars: number,
  { signal, startWorker = startCountWorker, settle = afterFirstScreen }: CountOptions = {},
): Promise<string[]> {
  const inputs: CountedSectionInput[] = [];
  members.forEach((member, index) => {
    // A copy of the member's own bytes: the archive keeps them, and a view would carry the whole book with it.
    if (member) inputs.push({ index, base: member.base, method: member.method, bytes: member.bytes.slice() });
  });
  if (inputs.length === 0) return generateLocations(source, chars, { signal });
  await settle();
  if (signal?.aborted) throw abortError();
  const worker = startWorker();
  if (!worker) return generateLocations(source, chars, { signal });
  const made: (string[] | undefined)[] = new Array(source.sections.length);
  const inWorker = countInWorker(worker, inputs, chars, (index, locations) => (made[index] = locations), signal);
  inWorker.catch(() => undefined);
  // The sections the worker was never given are read on the page meanwhile; the ones it leaves, once it is done.
  await walkIntoPlace(
    source,
    indicesWhere(made.length, (index) => !members[index]),
    made,
    chars,
    signal,
  );
  await inWorker;
  const inWorkerCounted = made.flatMap((locations, index) => (locations && members[index] ? [index] : []));
  await walkIntoPlace(
    source,
    indicesWhere(made.length, (index) => !made[index]),
    made,
    chars,
    signal,
  );
  if (diagnosticsEnabled()) await checkOnPage(source, made as string[][], inWorkerCounted, chars, signal);
  return made.flat() as string[];
}

/**
 * With the diagnostics on, the worker's sections walked again on the page and compared: the worker's count must
 * match the page's own parse of the same book exactly.
 */
async function checkOnPage(
  source: LocationSource,
  made: readonly string[][],
  inWorker: readonly number[],
  chars: number,
  signal: AbortSignal | undefined,
): Promise<void> {
  const differing: { index: number; worker: string | undefined; page: string | undefined }[] = [];
  const walked = await walkOnPage(source, inWorker, chars, signal);
  for (const [position, index] of inWorker.entries()) {
    const own = walked[position]!;
    const mine = made[index]!;
    const at = own.findIndex((cfi, i) => cfi !== mine[i]);
    if (at >= 0 || own.length !== mine.length) {
      const first = at >= 0 ? at : Math.min(own.length, mine.length);
      differing.push({ index, worker: mine[first], page: own[first] });
    }
  }
  recordDiagnostic("epub-locations-checked", {
    sections: made.length,
    inWorker: inWorker.length,
    locations: made.reduce((sum, list) => sum + list.length, 0),
    differing,
  });
}
