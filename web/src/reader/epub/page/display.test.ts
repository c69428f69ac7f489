// The display bound: a display past it fails, and says when its section showed after all, so the page never shows a
// section under the message that it did not show.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DISPLAY_BOUND_MS,
  DisplayTimeout,
  displayBounded,
  holdSpread,
  queueWithoutFramesWhenHidden,
  startWithoutFrame,
  withinBound,
  withQuickQueue,
} from "./display";
import { noteLayoutStep } from "../layout/layoutProgress";
import type { EpubRendition } from "../types";

afterEach(() => vi.useRealTimers());

/** A rendition whose display finishes only when the test says (as a long layout would), with epub.js's events. */
function slowRendition() {
  const handlers = new Map<string, Set<(...args: unknown[]) => void>>();
  let finish: () => void = () => undefined;
  const rendition = {
    displaying: undefined as { resolve: () => void } | undefined,
    display: vi.fn(
      () =>
        new Promise<void>((resolve) => {
          // epub.js settles this promise when the page releases it, whether or not the section showed.
          rendition.displaying = { resolve };
          finish = () => {
            resolve();
            handlers.get("displayed")?.forEach((handler) => handler());
          };
        }),
    ),
    on: (event: string, handler: (...args: unknown[]) => void) =>
      handlers.set(event, (handlers.get(event) ?? new Set()).add(handler)),
    off: (event: string, handler: (...args: unknown[]) => void) => handlers.get(event)?.delete(handler),
  };
  return { rendition: rendition as unknown as EpubRendition, finish: () => finish() };
}

const settledYet = (promise: Promise<unknown>) => {
  let settled = false;
  void promise.then(() => (settled = true));
  return () => settled;
};

describe("a display past the bound", () => {
  it("fails with the timeout, which says shown only once the section shows after all, not when released", async () => {
    vi.useFakeTimers();
    const { rendition, finish } = slowRendition();
    const failure = displayBounded(rendition, "ch1.xhtml").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(DISPLAY_BOUND_MS + 10);
    const timeout = (await failure) as DisplayTimeout;
    expect(timeout).toBeInstanceOf(DisplayTimeout);
    const shown = settledYet(timeout.shown);
    await vi.advanceTimersByTimeAsync(1_000);
    // The display was released so that later turns run; that is not the section showing.
    expect(shown()).toBe(false);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toBe(true);
  });

  it("waits while the section's layout moves on, and fails once it has stood still for the bound", async () => {
    vi.useFakeTimers();
    let finished = false;
    const failure = withinBound(new Promise<void>(() => undefined)).catch((error: unknown) => error);
    void failure.then(() => (finished = true));
    // A heavy section put back a piece every ten seconds, for twice the bound.
    for (let elapsed = 0; elapsed < 2 * DISPLAY_BOUND_MS; elapsed += 10_000) {
      await vi.advanceTimersByTimeAsync(10_000);
      noteLayoutStep();
    }
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(DISPLAY_BOUND_MS - 10);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(await failure).toBeInstanceOf(DisplayTimeout);
  });

  it.each([
    ["fulfils late: shown", true],
    ["fails late: never shown", false],
  ])("of a page turn that %s", async (_what, fulfils) => {
    vi.useFakeTimers();
    let settle: () => void = () => undefined;
    const turn = new Promise<void>((resolve, reject) => {
      settle = fulfils ? resolve : () => reject(new Error("gone"));
    });
    const failure = withinBound(turn).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(DISPLAY_BOUND_MS + 10);
    const timeout = (await failure) as DisplayTimeout;
    const shown = settledYet(timeout.shown);
    settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toBe(fulfils);
  });
});

describe("the first display's task queue", () => {
  /** A queue that runs its next task on the tick it is given, as epub.js's does, with a frame that never comes. */
  function queued() {
    const frame = vi.fn();
    const queue = { tick: frame as (run: () => void) => unknown };
    const enqueue = (task: () => void) => queue.tick(task);
    return { rendition: { q: queue } as unknown as EpubRendition, queue, frame, enqueue };
  }

  it.each([
    ["fulfils", true],
    ["fails", false],
  ])("runs its tasks without a frame while the display runs, and waits for frames again once it %s", async (_w, ok) => {
    const { rendition, queue, frame, enqueue } = queued();
    const ran: string[] = [];
    const display = withQuickQueue(rendition, async () => {
      await new Promise<void>((resolve) => enqueue(() => (ran.push("start"), resolve())));
      await new Promise<void>((resolve) => enqueue(() => (ran.push("display"), resolve())));
      if (!ok) throw new Error("no section");
    });
    await (ok ? display : display.catch(() => undefined));
    expect(ran).toEqual(["start", "display"]);
    expect(frame).not.toHaveBeenCalled();
    enqueue(() => ran.push("turn"));
    expect(queue.tick).toBe(frame);
    expect(frame).toHaveBeenCalledTimes(1);
    expect(ran).toEqual(["start", "display"]);
  });
});

// epub.js's own start, on a stand-in manager: the layout it makes for a 1000 × 667 reading area.
async function startedLayout(metadata: Record<string, string>, spread: string, held: boolean) {
  const module = (await import("epubjs")) as unknown as { Rendition: new (book: unknown, options: unknown) => unknown };
  class Manager {
    on() {}
    applyLayout() {}
    updateFlow() {}
    updateLayout() {}
    direction() {}
    isRendered() {
      return false;
    }
    prev() {
      return Promise.resolve();
    }
    currentLocation() {
      return [];
    }
  }
  const book = {
    opened: Promise.resolve(),
    spine: { hooks: { content: { register: () => undefined } } },
    package: { metadata },
    displayOptions: {},
    load: () => Promise.resolve(),
  };
  const rendition = new module.Rendition(book, { manager: Manager, flow: "scrolled-doc", spread, minSpreadWidth: 700 });
  if (held) holdSpread(rendition as EpubRendition, spread);
  await (rendition as { started: Promise<void> }).started;
  const layout = (rendition as { _layout: { calculate(w: number, h: number): void; divisor: number } })._layout;
  layout.calculate(1000, 667);
  return layout;
}

describe("the spread the page chose", () => {
  it.each([
    ["spreads in both orientations", "both"],
    ["no spreads", "none"],
    ["spreads when wide", "landscape"],
  ])("holds against a fixed-layout package asking %s", async (_name, asked) => {
    const metadata = { layout: "pre-paginated", spread: asked, direction: "ltr" };
    expect((await startedLayout(metadata, "none", true)).divisor).toBe(1);
    expect((await startedLayout(metadata, "both", true)).divisor).toBe(2);
  });

  it("is lost without the hold: epub.js lays a package asking both two pages to a screen", async () => {
    const metadata = { layout: "pre-paginated", spread: "both", direction: "ltr" };
    expect((await startedLayout(metadata, "none", false)).divisor).toBe(2);
  });
});

describe("the rendition's queue in a hidden page", () => {
  // epub.js's own queue, with the page's frames handed out by the test and its visibility set by it.
  const frames: FrameRequestCallback[] = [];
  let visibility: DocumentVisibilityState = "visible";
  const runFrames = () => frames.splice(0).forEach((callback) => callback(0));

  async function renditionMadeWhile(shown: DocumentVisibilityState) {
    frames.length = 0;
    visibility = shown;
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    // @ts-expect-error -- epub.js's own queue module, which ships without types; used for its behaviour alone.
    const { default: Queue } = (await import("epubjs/src/utils/queue")) as unknown as {
      default: new (context: unknown) => { enqueue: (task: () => unknown) => Promise<unknown> };
    };
    const ran: string[] = [];
    const rendition = {} as { q: InstanceType<typeof Queue> };
    rendition.q = new Queue(rendition);
    // As epub.js's rendition queues its start and its attachment as it is made, behind a frame asked for then.
    const started = rendition.q.enqueue(() => void ran.push("start"));
    void rendition.q.enqueue(() => void ran.push("attach"));
    return { rendition, ran, started };
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it("runs the tasks queued behind a frame that will not come, once each, and later ones without frames", async () => {
    const { rendition, ran, started } = await renditionMadeWhile("hidden");
    queueWithoutFramesWhenHidden(rendition as unknown as EpubRendition);
    await started;
    await vi.waitFor(() => expect(ran).toEqual(["start", "attach"]));
    await rendition.q.enqueue(() => void ran.push("display"));
    expect(ran).toEqual(["start", "attach", "display"]);
    // The window shows again: the frame asked for before comes, and finds nothing left to run.
    visibility = "visible";
    runFrames();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual(["start", "attach", "display"]);
  });

  it("leaves a shown page's queue waiting for its frames", async () => {
    const { rendition, ran } = await renditionMadeWhile("visible");
    queueWithoutFramesWhenHidden(rendition as unknown as EpubRendition);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual([]);
    runFrames();
    await vi.waitFor(() => {
      runFrames();
      expect(ran).toEqual(["start", "attach"]);
    });
  });
});

describe("a turn started without the queue's frame", () => {
  // epub.js's own queue, waiting for frames the test hands out.
  async function idleQueue() {
    const frames: Array<() => void> = [];
    // @ts-expect-error -- epub.js's own queue module, which ships without types; used for its behaviour alone.
    const { default: Queue } = (await import("epubjs/src/utils/queue")) as unknown as {
      default: new (context: unknown) => {
        tick: (run: () => void) => unknown;
        enqueue: (task: () => unknown) => Promise<unknown>;
      };
    };
    const rendition = {} as { q: InstanceType<typeof Queue> };
    rendition.q = new Queue(rendition);
    const frame = (run: () => void) => frames.push(run);
    rendition.q.tick = frame;
    const runFrames = () => frames.splice(0).forEach((run) => run());
    return { rendition, queue: rendition.q, frame, runFrames };
  }

  it("runs in the caller's task when nothing is queued, and leaves the queue's frames to the tasks after it", async () => {
    const { rendition, queue, frame, runFrames } = await idleQueue();
    const ran: string[] = [];
    const turned = startWithoutFrame(rendition as unknown as EpubRendition, () =>
      queue.enqueue(() => void ran.push("turn")),
    );
    expect(queue.tick).toBe(frame);
    await turned;
    expect(ran).toEqual(["turn"]);
    const later = queue.enqueue(() => void ran.push("later"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual(["turn"]);
    runFrames();
    runFrames();
    await later;
    expect(ran).toEqual(["turn", "later"]);
  });

  it("waits its turn behind a task already queued", async () => {
    const { rendition, queue, runFrames } = await idleQueue();
    const ran: string[] = [];
    const first = queue.enqueue(() => void ran.push("display"));
    const turned = startWithoutFrame(rendition as unknown as EpubRendition, () =>
      queue.enqueue(() => void ran.push("turn")),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual([]);
    await vi.waitFor(() => {
      runFrames();
      expect(ran).toEqual(["display", "turn"]);
    });
    await Promise.all([first, turned]);
  });
});
