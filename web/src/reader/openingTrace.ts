// Opening performance traces of the reader window: one per open, timed in stages and milestones, stored (at most
// 20, newest first) in local storage so that slow opens can be looked at afterwards. Every failure of storage or of
// the performance interface is ignored: a trace must never get in the way of opening a book.
import { STORAGE_KEYS } from "../bridge/windowEvents";

export type TraceStatus = "active" | "success" | "error" | "cancelled";

export interface OpeningTrace {
  id: string;
  format: string;
  sizeBytes?: number;
  startedAt: string;
  status: TraceStatus;
  stages: Record<string, number>;
  /** When each stage began, in ms after the trace began (its last run, as `stages` keeps its last length). */
  stageStarts?: Record<string, number>;
  milestones: Record<string, number>;
  cacheState?: string;
  cacheEvents: string[];
  durationMs?: number;
}

const MAX_STORED = 20;
const PREFIX = "brelm-reader:";
const active = new Map<string, { trace: OpeningTrace; start: number }>();

function twoDecimals(ms: number): number {
  return Math.round(ms * 100) / 100;
}

function newTraceId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function mark(id: string, suffix: string): void {
  try {
    performance.mark(`${PREFIX}${id}:${suffix}`);
  } catch {
    // Marks are only an aid.
  }
}

function store(trace: OpeningTrace): void {
  try {
    const text = window.localStorage.getItem(STORAGE_KEYS.performanceTraces);
    const parsed: unknown = text ? JSON.parse(text) : [];
    const others = Array.isArray(parsed) ? parsed.filter((entry) => (entry as { id?: unknown })?.id !== trace.id) : [];
    window.localStorage.setItem(
      STORAGE_KEYS.performanceTraces,
      JSON.stringify([trace, ...others].slice(0, MAX_STORED)),
    );
  } catch {
    // A full or unreadable storage just loses the trace.
  }
}

export function startOpeningTrace(format: string): string {
  const id = newTraceId();
  const trace: OpeningTrace = {
    id,
    format,
    startedAt: new Date().toISOString(),
    status: "active",
    stages: {},
    stageStarts: {},
    milestones: {},
    cacheEvents: [],
  };
  active.set(id, { trace, start: performance.now() });
  mark(id, "open-start");
  store(trace);
  return id;
}

/** Runs a step and records its duration under the stage name; with an unknown trace it only runs the step. */
export async function timeTraceStage<T>(id: string | undefined, stage: string, step: () => Promise<T> | T): Promise<T> {
  const entry = id ? active.get(id) : undefined;
  if (!entry || !id) return step();
  const began = performance.now();
  mark(id, `${stage}:start`);
  try {
    return await step();
  } finally {
    mark(id, `${stage}:end`);
    try {
      performance.measure(`${PREFIX}${id}:${stage}`, `${PREFIX}${id}:${stage}:start`, `${PREFIX}${id}:${stage}:end`);
    } catch {
      // Measures are only an aid.
    }
    if (active.get(id) === entry) {
      entry.trace.stages[stage] = twoDecimals(performance.now() - began);
      noteStageStart(entry, stage, began);
      store(entry.trace);
    }
  }
}

/** Records a stage timed elsewhere (a parser's own steps) under its name; with an unknown trace it does nothing. */
export function noteTraceStage(id: string | undefined, stage: string, ms: number): void {
  const entry = id ? active.get(id) : undefined;
  if (!entry) return;
  entry.trace.stages[stage] = twoDecimals(ms);
  noteStageStart(entry, stage, performance.now() - ms);
  store(entry.trace);
}

function noteStageStart(entry: { trace: OpeningTrace; start: number }, stage: string, began: number): void {
  (entry.trace.stageStarts ??= {})[stage] = twoDecimals(began - entry.start);
}

export function noteTraceFormat(id: string | undefined, format: string, sizeBytes?: number): void {
  const entry = id ? active.get(id) : undefined;
  if (!entry) return;
  entry.trace.format = format;
  if (sizeBytes !== undefined) entry.trace.sizeBytes = sizeBytes;
  store(entry.trace);
}

export function noteTraceMilestone(id: string | undefined, name: string): void {
  const entry = id ? active.get(id) : undefined;
  if (!entry || !id) return;
  entry.trace.milestones[name] = twoDecimals(performance.now() - entry.start);
  mark(id, name);
  store(entry.trace);
}

export function noteTraceCacheState(id: string | undefined, state: string): void {
  const entry = id ? active.get(id) : undefined;
  if (!entry || !id) return;
  entry.trace.cacheState = state;
  entry.trace.cacheEvents.push(state);
  mark(id, `cache-${state}`);
  store(entry.trace);
}

/** Ends an active trace; a finished or unknown one is left as it is. */
export function finishOpeningTrace(id: string | undefined, status: Exclude<TraceStatus, "active">): void {
  const entry = id ? active.get(id) : undefined;
  if (!entry || !id) return;
  active.delete(id);
  entry.trace.status = status;
  entry.trace.durationMs = twoDecimals(performance.now() - entry.start);
  mark(id, `open-${status}`);
  store(entry.trace);
  clearTraceMarks(id);
}

function clearTraceMarks(id: string): void {
  try {
    const prefix = `${PREFIX}${id}:`;
    for (const entry of performance.getEntries()) {
      if (!entry.name.startsWith(prefix)) continue;
      if (entry.entryType === "mark") performance.clearMarks(entry.name);
      else if (entry.entryType === "measure") performance.clearMeasures(entry.name);
    }
  } catch {
    // Nothing to clear then.
  }
}

export function storedOpeningTraces(): OpeningTrace[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.performanceTraces) ?? "[]");
    return Array.isArray(parsed) ? (parsed as OpeningTrace[]) : [];
  } catch {
    return [];
  }
}
