// The ebook or comic reading preferences as the settings page shows and edits them: re-read when the roaming
// store reports a change; an update applies at once and is saved through the store in the background.
import { useCallback, useState } from "react";
import {
  type ReadingKind,
  type ReadingPreferences,
  loadReadingPreferences,
  normalizeReadingPreferences,
  saveReadingPreferences,
} from "./readingPreferences";
import { useRoamingRefresh } from "./useRoamingRefresh";

export function useReadingPreferences<K extends ReadingKind>(
  kind: K,
): [ReadingPreferences<K>, (change: Partial<ReadingPreferences<K>> | ReadingPreferences<K>) => void] {
  const [value, setValue] = useState<ReadingPreferences<K>>(() => loadReadingPreferences(kind));
  useRoamingRefresh(() => {
    const next = loadReadingPreferences(kind);
    setValue((previous) => (JSON.stringify(previous) === JSON.stringify(next) ? previous : next));
  });
  const update = useCallback(
    (change: Partial<ReadingPreferences<K>> | ReadingPreferences<K>) => {
      const next = normalizeReadingPreferences(kind, { ...loadReadingPreferences(kind), ...change });
      setValue(next);
      // A failed write is reported by the store's local-save state; the page keeps what it shows.
      saveReadingPreferences(kind, next).catch(() => undefined);
    },
    [kind],
  );
  return [value, update];
}
