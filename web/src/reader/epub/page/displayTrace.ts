// The trace of an EPUB section's first display, for the reader-open benchmark: each step between the start of a
// render and the first chapter laid out (the archive's read and count, the hooks, the frame's load, epub.js's
// layout and expansion, the frames waited for) with the time it held the page's thread and the time until it
// settled. Kept only while local storage holds the benchmark's flag: without it nothing is wrapped and a step is
// one flag test, so the reader's own opens pay nothing for it. A second flag (the key with "-force") also forces
// and times, around each step, the layout the step left to do: it moves the figures, but names the steps that undo
// a layout.

/** The local storage key whose value "1" turns the trace on for the renders that start after it is set. */
export const DISPLAY_TRACE_KEY = "brelm-reader:epub-display-trace";

/** One traced call: its name, when it began, when its synchronous part returned and when it settled (page clock). */
export type TracedStep = [name: string, start: number, held: number, settled: number];

export interface DisplayTrace {
  /** When the render began, on the page's clock. */
  began: number;
  steps: TracedStep[];
}

/** Steps kept per render: a continuous view that keeps adding sections must not grow the record without end. */
const MAX_STEPS = 4000;

let current: DisplayTrace | undefined;

function flagged(): boolean {
  try {
    return globalThis.localStorage?.getItem(DISPLAY_TRACE_KEY) === "1";
  } catch {
    return false;
  }
}

/** Starts the trace of a render when the benchmark asked for it; answers whether it runs. */
export function beginDisplayTrace(): boolean {
  if (!flagged()) {
    current = undefined;
    return false;
  }
  current = { began: performance.now(), steps: [] };
  try {
    forcingOn = globalThis.localStorage?.getItem(DISPLAY_TRACE_KEY + "-force") === "1";
  } catch {
    forcingOn = false;
  }
  (globalThis as { __brelmEpubDisplayTrace?: DisplayTrace }).__brelmEpubDisplayTrace = current;
  return true;
}

function record(name: string, start: number, held: number, settled: number): void {
  if (current && current.steps.length < MAX_STEPS) current.steps.push([name, start, held, settled]);
}

const isPromise = (value: unknown): value is Promise<unknown> =>
  typeof (value as { then?: unknown } | null)?.then === "function";

let forcing = false;
let forcingOn = false;

// With the flag "2": after each step, the layout it left to do, forced at once and timed as "relayout after".
function forceLayout(name: string): void {
  if (!forcingOn || forcing) return;
  forcing = true;
  const start = performance.now();
  for (const frame of Array.from(document.querySelectorAll("iframe"))) {
    try {
      void frame.contentDocument?.documentElement?.offsetHeight;
    } catch {
      // Not ours.
    }
  }
  void document.documentElement.offsetHeight;
  const end = performance.now();
  forcing = false;
  if (end - start > 2) record(`relayout after ${name}`, start, end, end);
}

/** Runs `step` under `name`: its synchronous time and, for a promise, the time until it settles. */
export function traceStep<T>(name: string, step: () => T): T {
  if (!current) return step();
  forceLayout(`before ${name}`);
  const start = performance.now();
  const result = step();
  const held = performance.now();
  forceLayout(name);
  if (isPromise(result)) {
    const done = () => record(name, start, held, performance.now());
    result.then(done, done);
  } else {
    record(name, start, held, held);
  }
  return result;
}

/** A mark on the trace: a step of no length. */
export function traceMark(name: string): void {
  if (!current) return;
  const now = performance.now();
  record(name, now, now, now);
}

const wrapped = new WeakSet<object>();

/** Wraps the named methods of `target` (an object or a class's prototype) as steps "label.method", once. */
export function traceMethods(target: object | undefined, label: string, names: readonly string[]): void {
  if (!target || wrapped.has(target)) return;
  wrapped.add(target);
  const methods = target as Record<string, unknown>;
  for (const name of names) {
    const original = methods[name];
    if (typeof original !== "function") continue;
    methods[name] = function (this: unknown, ...args: unknown[]) {
      return traceStep(`${label}.${name}`, () => (original as (...a: unknown[]) => unknown).apply(this, args));
    };
  }
}

/** Wraps each function registered on an epub.js hook as a step "label[i]" (or its function's name). */
export function traceHook(hook: { hooks?: unknown[] } | undefined, label: string): void {
  const list = hook?.hooks;
  if (!list || wrapped.has(list)) return;
  wrapped.add(list);
  list.forEach((fn, index) => {
    if (typeof fn !== "function") return;
    const name = `${label}[${(fn as { name?: string }).name?.replace(/^bound /, "") || index}]`;
    list[index] = function (this: unknown, ...args: unknown[]) {
      return traceStep(name, () => (fn as (...a: unknown[]) => unknown).apply(this, args));
    };
  });
}

interface TracedRendition {
  hooks?: Record<string, { hooks?: unknown[] } | undefined>;
  settings?: { view?: unknown; manager?: unknown };
  start?: () => unknown;
}

interface TracedBook {
  archive?: object;
  spine?: { spineItems?: object[]; hooks?: Record<string, { hooks?: unknown[] } | undefined> };
}

const prototypeOf = (made: unknown): object | undefined =>
  typeof made === "function" ? (made as { prototype?: object }).prototype : undefined;

/**
 * Wraps what a render of `book` into `rendition` runs on its way to the first display, as steps of the trace:
 * the archive's reads, the section's load and serialisation, the hooks of the section and of its shown document,
 * the view's render, frame load and expansion, the layout's formatting and the view manager's display and fill.
 * The prototypes stay wrapped for the page's life (only a traced page wraps them).
 */
export async function traceEpubDisplay(book: unknown, rendition: unknown): Promise<void> {
  const b = book as TracedBook;
  const r = rendition as TracedRendition;
  traceMethods(b.archive, "archive", ["request", "getText"]);
  traceMethods(Object.getPrototypeOf(b.spine?.spineItems?.[0] ?? {}), "section", ["load", "render"]);
  for (const name of ["content", "serialize"]) traceHook(b.spine?.hooks?.[name], `section.hooks.${name}`);
  for (const name of ["content", "render", "layout", "show"]) traceHook(r.hooks?.[name], `rendition.hooks.${name}`);
  const View = prototypeOf(r.settings?.view);
  traceMethods(View, "sectionView", ["onLoad", "render"]);
  const Base = View && Object.getPrototypeOf(View);
  traceMethods(Base, "view", ["render", "load", "onLoad", "display", "expand", "reframe", "show", "size"]);
  traceMethods(prototypeOf(r.settings?.manager), "manager", ["display", "add", "fill", "check", "update", "append"]);
  traceMethods(rendition as object, "rendition", ["start", "attachTo", "_display", "reportLocation"]);
  traceFrames();
  const module = (await import("epubjs")) as unknown as { Contents?: unknown; Layout?: unknown };
  traceMethods(prototypeOf(module.Contents), "contents", [
    "listeners",
    "textWidth",
    "textHeight",
    "resizeCheck",
    "size",
    "columns",
    "fit",
    "writingMode",
    "addStylesheetRules",
  ]);
  traceMethods(prototypeOf(module.Layout), "layout", ["format"]);
}

let framesTraced = false;

/** Traces each animation frame callback of the page as a step "frame" (when frames come, and what they hold). */
function traceFrames(): void {
  if (framesTraced || typeof requestAnimationFrame !== "function") return;
  framesTraced = true;
  const request = globalThis.requestAnimationFrame.bind(globalThis);
  globalThis.requestAnimationFrame = (callback) => request((time) => traceStep("frame", () => callback(time)));
}
