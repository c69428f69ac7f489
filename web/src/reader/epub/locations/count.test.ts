// The count split between a worker and the page: the sections in their order whichever side counts them, the page
// reading what the worker leaves or could not count, and an abort that ends the worker. The worker here runs the
// real count in this thread.
import { describe, expect, it } from "vitest";
import type { CompressedSection } from "../layout/book";
import { generateLocations, type LocationSource, type TextRange } from "./locations";
import { countSectionLocations, type StartWorker } from "./count";
import { countInRuns, type CountGo, type CountRequest } from "./countRuns";

type CfiClass = new (from: unknown, base: string) => { toString(): string };

const words = (n: number) => "lorem ipsum dolor sit amet ".repeat(n);
const xhtml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>${body}</html>`;
// The second is no member the worker is given; the third is one it leaves to the page (a sheet in its body).
const MARKUP = [
  xhtml(`<body><p>${words(9)}</p><p id="q">${words(4)}</p></body>`),
  xhtml(`<body><div><p>${words(6)}</p></div></body>`),
  xhtml(`<body><style>p {}</style><p>${words(5)}</p></body>`),
  xhtml(`<body><p>${words(3)}<em>${words(2)}</em></p></body>`),
];
const BASES = MARKUP.map((_, i) => `/6/${(i + 1) * 2}[s${i}]`);

async function source(): Promise<LocationSource> {
  const { EpubCFI } = (await import("epubjs")) as unknown as { EpubCFI: CfiClass };
  return {
    sections: MARKUP.map((markup, i) => ({
      cfiBase: BASES[i]!,
      load: async () => new DOMParser().parseFromString(markup, "application/xhtml+xml").documentElement,
      unload: () => undefined,
    })),
    cfiOfRange: (range: TextRange, base: string) => new EpubCFI(range, base).toString(),
  };
}

const members: (CompressedSection | undefined)[] = MARKUP.map((markup, i) =>
  i === 1 ? undefined : { method: "\x00\x00", bytes: new TextEncoder().encode(markup), base: BASES[i]! },
);

/**
 * A worker that runs the worker's own runs in this thread, one section a run (so every section waits for the
 * page's go); `fail` makes it report an error after its first section.
 */
function inThread(fail = false, seen: { terminated?: boolean; given?: number[]; goes?: number } = {}): StartWorker {
  return () => {
    let resume: (() => void) | undefined;
    let clock = 0;
    const worker = {
      onmessage: null as ((event: MessageEvent) => void) | null,
      onerror: null as ((event: ErrorEvent) => void) | null,
      terminate: () => void (seen.terminated = true),
      postMessage: (message: CountRequest | CountGo) => {
        if ("go" in message) {
          seen.goes = (seen.goes ?? 0) + 1;
          return setTimeout(() => resume?.(), 0);
        }
        seen.given = message.sections.map((section) => section.index);
        let posted = 0;
        void countInRuns(
          message,
          (reply) => {
            if (seen.terminated) return;
            worker.onmessage?.({ data: reply } as MessageEvent);
            if (fail && "index" in reply && ++posted === 1)
              worker.onerror?.({ preventDefault: () => undefined } as ErrorEvent);
          },
          () => new Promise<void>((resolve) => (resume = resolve)),
          () => (clock += 10),
          5,
        );
      },
    };
    return worker as unknown as Worker;
  };
}

// The first screen is taken to have settled at once.
const settle = async () => undefined;

describe("countSectionLocations", () => {
  it.each([
    ["the worker counting what it can", inThread()],
    ["a worker that fails after one section", inThread(true)],
    ["no worker", () => undefined],
  ])("gives the page's own CFIs in the sections' order: %s", async (_name, start) => {
    const expected = await generateLocations(await source(), 40);
    expect(expected.length).toBeGreaterThan(12);
    expect(await countSectionLocations(await source(), members, 40, { startWorker: start, settle })).toEqual(expected);
  });

  it("hands the worker only the sections with a member, and answers each of its runs' ends", async () => {
    const seen: { given?: number[]; goes?: number } = {};
    await countSectionLocations(await source(), members, 40, { startWorker: inThread(false, seen), settle });
    expect(seen.given).toEqual([0, 2, 3]);
    expect(seen.goes).toBe(2);
  });

  it("stops on abort and ends the worker", async () => {
    const controller = new AbortController();
    const seen: { terminated?: boolean } = {};
    const counting = countSectionLocations(await source(), members, 40, {
      signal: controller.signal,
      startWorker: inThread(false, seen),
      settle,
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();
    await expect(counting).rejects.toMatchObject({ name: "AbortError" });
    expect(seen.terminated).toBe(true);
  });

  it("starts no worker for a walk aborted while the first screen settles", async () => {
    const controller = new AbortController();
    let started = 0;
    const counting = countSectionLocations(await source(), members, 40, {
      signal: controller.signal,
      startWorker: () => void started++,
      settle: async () => controller.abort(),
    });
    await expect(counting).rejects.toMatchObject({ name: "AbortError" });
    expect(started).toBe(0);
  });
});
