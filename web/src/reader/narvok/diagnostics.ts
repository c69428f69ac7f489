// The reader page's diagnostics recorder: counts named events and keeps the last 400 with their details, only while
// local storage holds "brelm-reader-diagnostics" = "1" (read at every event, so it can be switched on in a session).
const KEY = "brelm-reader-diagnostics";
const LIMIT = 400;

interface DiagnosticEvent {
  at: number;
  details?: Record<string, unknown>;
  name: string;
}

const counters: Record<string, number> = {};
const events: DiagnosticEvent[] = [];

/** Whether the recorder is switched on (see the file's opening note). */
export function diagnosticsEnabled(): boolean {
  try {
    return globalThis.localStorage?.getItem(KEY) === "1";
  } catch {
    return false;
  }
}

export function recordDiagnostic(name: string, details?: Record<string, unknown>): void {
  if (!diagnosticsEnabled()) return;
  counters[name] = (counters[name] ?? 0) + 1;
  events.push({ at: performance.now(), ...(details ? { details } : {}), name });
  if (events.length > LIMIT) events.splice(0, events.length - LIMIT);
}

export function diagnosticsSnapshot() {
  return { counters: { ...counters }, enabled: diagnosticsEnabled(), events: [...events] };
}

(globalThis as Record<string, unknown>)["__brelmReaderDiagnostics"] = diagnosticsSnapshot;
