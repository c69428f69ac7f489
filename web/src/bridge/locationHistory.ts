// Back and forward between reading locations, per publication, in the memory of one window. Locators are compared
// as texts and never parsed. Views re-read the state through the version counter and the subscription.

const MAX_ENTRIES = 30;

interface HistoryRecord {
  back: string[];
  forward: string[];
  current?: string;
  replay?: string;
}

const records = new Map<string, HistoryRecord>();
const subscribers = new Set<() => void>();
let version = 0;

function recordOf(publicationId: string): HistoryRecord {
  let record = records.get(publicationId);
  if (!record) {
    record = { back: [], forward: [] };
    records.set(publicationId, record);
  }
  return record;
}

function pushCapped(list: string[], entry: string): string[] {
  return [...list, entry].slice(-MAX_ENTRIES);
}

function notify(): void {
  version += 1;
  for (const subscriber of [...subscribers]) subscriber();
}

export function setCurrentLocation(publicationId: string, locator: string): void {
  recordOf(publicationId).current = locator;
}

/** Called before a move to a position chosen directly (contents, search hit, note, slider). */
export function markLocationJump(publicationId: string): void {
  const record = recordOf(publicationId);
  if (record.current === undefined) return;
  if (record.back[record.back.length - 1] !== record.current) {
    record.back = pushCapped(record.back, record.current);
  }
  record.forward = [];
  notify();
}

/** A reader-open with a locator: the navigation's own open clears the replay marker, any other open is a jump. */
export function noteReaderOpenLocation(publicationId: string, locator: string): void {
  const record = recordOf(publicationId);
  if (record.replay !== undefined && record.replay === locator) {
    record.replay = undefined;
    return;
  }
  markLocationJump(publicationId);
}

export async function navigateLocationHistory(
  publicationId: string,
  direction: "back" | "forward",
  replay: (locator: string) => Promise<unknown>,
): Promise<void> {
  const record = recordOf(publicationId);
  const list = direction === "back" ? record.back : record.forward;
  if (list.length === 0) return;
  const saved: HistoryRecord = { ...record, back: [...record.back], forward: [...record.forward] };
  const entry = list[list.length - 1];
  const remaining = list.slice(0, -1);
  const opposite = direction === "back" ? record.forward : record.back;
  const newOpposite = record.current !== undefined ? pushCapped(opposite, record.current) : opposite;
  if (direction === "back") {
    record.back = remaining;
    record.forward = newOpposite;
  } else {
    record.forward = remaining;
    record.back = newOpposite;
  }
  record.replay = entry;
  notify();
  try {
    await replay(entry);
  } catch (error) {
    records.set(publicationId, saved);
    notify();
    throw error;
  }
}

export function getLocationHistoryState(publicationId: string): { back: boolean; forward: boolean } {
  const record = records.get(publicationId);
  return { back: (record?.back.length ?? 0) > 0, forward: (record?.forward.length ?? 0) > 0 };
}

export function clearLocationHistory(publicationId?: string): void {
  if (publicationId === undefined) records.clear();
  else records.delete(publicationId);
  notify();
}

export function subscribeLocationHistory(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function getLocationHistoryVersion(): number {
  return version;
}

/** The whole record, for tests and diagnostics. */
export function peekLocationHistory(publicationId: string): Readonly<HistoryRecord> | undefined {
  const record = records.get(publicationId);
  return record && { ...record, back: [...record.back], forward: [...record.forward] };
}

export const locationHistory = {
  setCurrentLocation,
  markLocationJump,
  noteReaderOpenLocation,
  navigateLocationHistory,
  getLocationHistoryState,
  clearLocationHistory,
  subscribeLocationHistory,
  getLocationHistoryVersion,
};
