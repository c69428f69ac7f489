// Hooks through which the reader views read and change their preferences: the window preferences (re-read when
// either window changes them), the synchronised ebook and comic records, and the page's view of its record with
// the text strip's overrides applied on top.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { listenForRoamingPreferenceChange } from "../preferences/roamingPreferences";
import { useReaderFrame } from "./readerFrameContext";
import {
  type ComicPreferences,
  type EbookPreferences,
  type WindowPreferences,
  comicDocumentView,
  loadComicPreferences,
  loadEbookPreferences,
  loadWindowPreferences,
  saveComicDocumentView,
  saveComicPreferences,
  saveEbookPreferences,
  saveWindowPreferences,
} from "../preferences/readerPreferences";

export function useWindowPreferences(): [WindowPreferences, (change: Partial<WindowPreferences>) => void] {
  const [preferences, setPreferences] = useState(loadWindowPreferences);
  useEffect(() => {
    const reload = () => setPreferences(loadWindowPreferences());
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === STORAGE_KEYS.windowPreferences) reload();
    };
    window.addEventListener(WINDOW_EVENTS.windowPreferencesChanged, reload);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.windowPreferencesChanged, reload);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  const save = useCallback((change: Partial<WindowPreferences>) => {
    setPreferences(saveWindowPreferences(change));
  }, []);
  return [preferences, save];
}

export function useTocOpen(): [boolean, (next: boolean | ((previous: boolean) => boolean)) => void] {
  const [preferences, save] = useWindowPreferences();
  const setTocOpen = useCallback(
    (next: boolean | ((previous: boolean) => boolean)) => {
      const value = typeof next === "function" ? next(loadWindowPreferences().tocOpen) : next;
      save({ tocOpen: value });
    },
    [save],
  );
  return [preferences.tocOpen, setTocOpen];
}

type Update<T> = Partial<T> | ((current: T) => Partial<T>);

interface SyncedField<T> {
  name: "ebook" | "comic";
  storageKey: string;
  load: () => T;
  save: (value: T) => Promise<void>;
}

const EBOOK_FIELD: SyncedField<EbookPreferences> = {
  name: "ebook",
  storageKey: STORAGE_KEYS.ebookPreferences,
  load: loadEbookPreferences,
  save: saveEbookPreferences,
};

const COMIC_FIELD: SyncedField<ComicPreferences> = {
  name: "comic",
  storageKey: STORAGE_KEYS.comicPreferences,
  load: loadComicPreferences,
  save: saveComicPreferences,
};

/** Only keys the record has and whose values differ; nothing when the update changes nothing. */
export function changedKeys<T extends object>(current: T, change: Partial<T>): Partial<T> {
  const changed: Partial<T> = {};
  for (const key of Object.keys(change) as (keyof T)[]) {
    if (!(key in current)) continue;
    if (JSON.stringify(current[key]) === JSON.stringify(change[key])) continue;
    changed[key] = change[key];
  }
  return changed;
}

function useSyncedPreference<T extends object>(field: SyncedField<T>): [T, (update: Update<T>) => void] {
  const [record, setRecord] = useState(field.load);
  const current = useRef(record);
  current.current = record;
  useEffect(() => {
    let live = true;
    let unsubscribe: (() => void) | undefined;
    // A reload that reads the same text keeps the object, so that views depending on it do not run again.
    const reload = () => {
      const next = field.load();
      if (JSON.stringify(next) !== JSON.stringify(current.current)) setRecord(next);
    };
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === field.storageKey) reload();
    };
    window.addEventListener("storage", onStorage);
    listenForRoamingPreferenceChange((changed) => {
      if (changed === field.name) reload();
    })
      .then((stop) => {
        if (live) unsubscribe = stop;
        else stop();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      window.removeEventListener("storage", onStorage);
      unsubscribe?.();
    };
  }, [field]);
  const update = useCallback(
    (change: Update<T>) => {
      const base = current.current;
      const wanted = typeof change === "function" ? change(base) : change;
      const changed = changedKeys(base, wanted);
      if (Object.keys(changed).length === 0) return;
      const merged = { ...base, ...changed };
      current.current = merged;
      setRecord(merged);
      // The roaming store reports a failing save through the local-save state.
      field.save(merged).catch(() => undefined);
    },
    [field],
  );
  return [record, update];
}

export function useEbookPreferences(): [EbookPreferences, (update: Update<EbookPreferences>) => void] {
  return useSyncedPreference(EBOOK_FIELD);
}

export function useComicPreferences(): [ComicPreferences, (update: Update<ComicPreferences>) => void] {
  return useSyncedPreference(COMIC_FIELD);
}

export interface PagePreferences extends EbookPreferences {
  compact: boolean;
  textStrip: boolean;
}

/** The record a reader page reads: the comic's document view for comics, else the ebook record. */
export function usePagePreferences(
  publicationType: string,
): [PagePreferences, (update: Update<EbookPreferences>) => void] {
  const comic = publicationType.toLowerCase() === "comic";
  const frame = useReaderFrame();
  const [ebook, updateEbook] = useEbookPreferences();
  const [comicRecord] = useComicPreferences();
  const base = comic ? comicDocumentView(comicRecord) : ebook;
  const view = useMemo<PagePreferences>(() => {
    const withFrame = { ...base, compact: frame.compact, textStrip: frame.textStrip };
    // The strip shows single paginated lines whatever is stored; the stored values stay as they are.
    return frame.textStrip ? { ...withFrame, flow: "paginated", pageLayout: "single", paragraphSpacing: 0 } : withFrame;
  }, [base, frame.compact, frame.textStrip]);
  const update = useCallback(
    (change: Update<EbookPreferences>) => {
      if (!comic) {
        updateEbook(change);
        return;
      }
      const current = comicDocumentView(loadComicPreferences());
      const wanted = typeof change === "function" ? change(current) : change;
      const changed = changedKeys(current, wanted);
      if (Object.keys(changed).length === 0) return;
      saveComicDocumentView({ ...current, ...changed }).catch(() => undefined);
    },
    [comic, updateEbook],
  );
  return [view, update];
}
