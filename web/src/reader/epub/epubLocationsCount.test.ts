// The count split between a worker and the page: the sections in their order whichever side counts them, the page
// reading what the worker leaves or could not count, and an abort that ends the worker. The worker here runs the
// real count in this thread.
import { describe, expect, it } from "vitest";
import type { CompressedSection } from "./epubBook";
import { generateLocations, type LocationSource, type TextRange } from "./epubLocations";
import { countSectionLocations, type StartWorker } from "./epubLocationsCount";
import { answerCount, countRequest, RUN_MS, unpackRun, type CountReply, type CountRequest } from "./countWire";
import { countSection } from "./sectionLocations";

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

/** Each section its own run: a clock that moves a run's time at every look. */
const runPerSection = () => {
  let clock = 0;
  return () => (clock += RUN_MS);
};

/**
 * A worker that answers in this thread, a message a turn, with the worker's own code; `fail` makes it report an
 * error after its first answer.
 */
function inThread(fail = false, seen: { terminated?: boolean; given?: number[] } = {}): StartWorker {
  return () => {
    const worker = {
      onmessage: null as ((event: MessageEvent) => void) | null,
      onerror: null as ((event: ErrorEvent) => void) | null,
      terminate: () => void (seen.terminated = true),
      postMessage: (request: CountRequest) => {
        seen.given = request.sections.map((section) => section.index);
        const replies: CountReply[] = [];
        answerCount(structuredClone(request), (reply) => replies.push(reply), runPerSection());
        void (async () => {
          for (const reply of replies) {
            await new Promise((resolve) => setTimeout(resolve, 0));
            if (seen.terminated) return;
            worker.onmessage?.({ data: reply } as MessageEvent);
            if (fail) return worker.onerror?.({ preventDefault: () => undefined } as ErrorEvent);
          }
        })();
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

  it("hands the worker only the sections with a member", async () => {
    const seen: { given?: number[] } = {};
    await countSectionLocations(await source(), members, 40, { startWorker: inThread(false, seen), settle });
    expect(seen.given).toEqual([0, 2, 3]);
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

describe("the worker's request and answers", () => {
  const encoded = MARKUP.map((markup) => new TextEncoder().encode(markup));
  const expected = MARKUP.map((_, i) =>
    countSection({ index: i, base: BASES[i]!, method: "\x00\x00", bytes: encoded[i]! }, 40),
  );
  /** The members as views of one book buffer, with `padding` bytes of something else (pictures) after them. */
  const inBook = (padding: number) => {
    const book = new Uint8Array(encoded.reduce((sum, bytes) => sum + bytes.length, 0) + padding);
    let at = 0;
    return encoded.map((bytes, index) => {
      book.set(bytes, at);
      at += bytes.length;
      return { index, base: BASES[index]!, method: "\x00\x00", bytes: book.subarray(at - bytes.length, at) };
    });
  };

  it.each([
    ["a book that is mostly its sections goes whole, nothing handed over", 0, false],
    ["a book mostly of other members has its sections copied out and handed over", 100_000, true],
  ])("%s", (_name, padding, copied) => {
    const members = inBook(padding);
    const [request, transfer] = countRequest(members, 40);
    expect(transfer.length).toBe(copied ? 1 : 0);
    expect(request.bytes === members[0]!.bytes.buffer).toBe(!copied);
    for (const clock of [runPerSection(), () => 0]) {
      const got: (string[] | undefined)[] = [];
      let done = 0;
      answerCount(
        structuredClone(request),
        (reply) => {
          if ("done" in reply) done++;
          else unpackRun(reply.run, (index, locations) => (got[index] = locations));
        },
        clock,
      );
      expect(done).toBe(1);
      expect(got).toEqual(expected);
    }
  });

  it("keeps CFIs apart by their lengths, whatever characters they hold, and marks the sections left to the page", () => {
    const run = {
      indices: Int32Array.from([4, 7, 9]),
      counts: Int32Array.from([2, -1, 1]),
      lengths: Int32Array.from([5, 3, 4]),
      text: "/4/2\n[a]b/6\u0000x",
    };
    const got: [number, string[] | undefined][] = [];
    unpackRun(run, (index, locations) => got.push([index, locations]));
    expect(got).toEqual([
      [4, ["/4/2\n", "[a]"]],
      [7, undefined],
      [9, ["b/6\u0000x".slice(0, 4)]],
    ]);
  });
});
