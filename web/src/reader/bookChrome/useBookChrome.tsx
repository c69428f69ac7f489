// The chrome wiring of the book pages (engine, EPUB and PDF) in one place: the page preferences, the contents
// drawer, the settings panel, the search drawer's toggles, full screen, auto-hiding controls, the reading-time
// tracker, the compact window's closed panels, and the keys every book page answers (Ctrl+F, Escape: out of full
// screen first) before the page's own. The page hands in its search and its format's keys and spreads `toolbar`
// into its BookToolbar.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MouseEvent } from "react";
import { DEFAULT_EBOOK_PREFERENCES } from "../../preferences/readerPreferences";
import { suppressFindBar } from "../readerChrome";
import { usePagePreferences } from "../usePreferences";
import { useReaderChrome } from "../shared/useReaderChrome";
import { BookSettingsPanel, type BookSettingsPanelProps } from "./BookSettingsPanel";
import type { BookToolbarProps } from "./BookToolbar";
import { readingModeChange, readingModeOf } from "./bookOptions";

/** Keys typed into these belong to them; a focused button keeps its keys too. */
const CONTROLS = "input, textarea, select, [contenteditable='true'], [role='slider'], button";

/** A change that moves the text on screen: the contents or search drawer, or full screen. */
export type PlaceChange = "toc-panel" | "search-panel" | "fullscreen";

export interface BookChromeOptions {
  publication: { id: string; type: string };
  onBack: () => void;
  search: { open: boolean; setOpen: (open: boolean) => void };
  /** Reading time counts only while this is true: while the book is on screen. */
  reading: boolean;
  /** While true (an overlay or a drawer is open), the controls stay as they are; the settings panel holds them too. */
  holdControls: boolean;
  /** The page's own keys: only those no control, modifier, dialog or composition has, after Ctrl+F and Escape. */
  onPageKey: (event: KeyboardEvent) => void;
  /** Ctrl+F is kept from the web view even while a dialog or a composition has the key. */
  suppressFindBarAlways?: boolean;
  /** The compact window closes the search drawer and the settings panel; "no-search" also keeps search from opening. */
  compact?: "close-panels" | "no-search";
  /** Wraps a change that moves the text, so the page can keep the place being read across it. */
  keepPlace?: (source: PlaceChange, change: () => void | Promise<unknown>) => void;
  /** Called before every preference change from the chrome. */
  beforePreferenceChange?: () => void;
}

export function useBookChrome(options: BookChromeOptions) {
  const { publication, onBack, search } = options;
  const [prefs, updatePrefs] = usePagePreferences(publication.type);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const reader = useReaderChrome({
    publicationId: publication.id,
    autoHide: prefs.autoHideControls,
    holdControls: settingsOpen || options.holdControls,
    reading: options.reading,
  });
  const { setTocOpen, toggleReaderFullscreen, clickToggle } = reader;
  const latest = useRef({ options, prefs, settingsOpen });
  latest.current = { options, prefs, settingsOpen };

  const changePrefs = useCallback(
    (change: Parameters<typeof updatePrefs>[0]) => {
      latest.current.options.beforePreferenceChange?.();
      updatePrefs(change);
    },
    [updatePrefs],
  );

  const setSearchOpen = useCallback((open: boolean) => {
    const { options: current, prefs: shown } = latest.current;
    if (open && current.compact === "no-search" && shown.compact) return;
    if (!current.keepPlace) {
      current.search.setOpen(open);
      return;
    }
    if (open === current.search.open) return;
    current.keepPlace("search-panel", () => current.search.setOpen(open));
  }, []);

  const toggleToc = useCallback(() => {
    const change = () => setTocOpen((open) => !open);
    const keepPlace = latest.current.options.keepPlace;
    if (keepPlace) keepPlace("toc-panel", change);
    else change();
  }, [setTocOpen]);

  const toggleFullscreen = useCallback(() => {
    const keepPlace = latest.current.options.keepPlace;
    if (keepPlace) keepPlace("fullscreen", () => toggleReaderFullscreen());
    else void toggleReaderFullscreen();
  }, [toggleReaderFullscreen]);
  const fullscreen = useRef({ on: reader.isFullscreen, leave: toggleFullscreen });
  fullscreen.current = { on: reader.isFullscreen, leave: toggleFullscreen };

  // The search drawer and the settings panel have no room in the compact window.
  const closeInCompact = options.compact !== undefined && prefs.compact;
  useEffect(() => {
    if (!closeInCompact) return;
    setSettingsOpen(false);
    latest.current.options.search.setOpen(false);
  }, [closeInCompact]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current.options.suppressFindBarAlways) suppressFindBar(event);
      if (event.defaultPrevented || event.isComposing || document.querySelector("[aria-modal='true']")) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        suppressFindBar(event);
        setSearchOpen(true);
        return;
      }
      if (event.key === "Escape") {
        // Escape leaves full screen first, as every reader and browser does: the tabs are never lost to a key
        // meant for the window.
        if (fullscreen.current.on) {
          event.preventDefault();
          fullscreen.current.leave();
        } else if (current.settingsOpen) setSettingsOpen(false);
        else if (current.options.search.open) setSearchOpen(false);
        else current.options.onBack();
        return;
      }
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
      current.options.onPageKey(event);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setSearchOpen]);

  /** A plain click on the reading area: toggles the controls unless it selected text or was part of a double click. */
  const requestToggle = (event: MouseEvent) =>
    clickToggle.request({
      target: event.target,
      clickCount: event.detail,
      selectedText: window.getSelection()?.toString() ?? "",
    });

  const toolbar: BookToolbarProps = {
    publicationId: publication.id,
    onBack,
    tocOpen: reader.tocOpen,
    onToggleToc: toggleToc,
    readingMode: readingModeOf(prefs),
    onReadingMode: (mode) => changePrefs(readingModeChange(mode)),
    theme: prefs.theme,
    onTheme: (theme) => changePrefs({ theme }),
    fontFamily: prefs.fontFamily,
    onFontFamily: (fontFamily) => changePrefs({ fontFamily }),
    fontSize: prefs.fontSize,
    onFontSize: (fontSize) => changePrefs({ fontSize }),
    sessionTime: reader.sessionTime,
    search: { open: search.open, onToggle: () => setSearchOpen(!search.open) },
    settingsOpen,
    onToggleSettings: () => setSettingsOpen((open) => !open),
    isFullscreen: reader.isFullscreen,
    onToggleFullscreen: toggleFullscreen,
  };

  /** The settings panel while it is open (never in the compact window). */
  const settingsPanel = (format: BookSettingsPanelProps["format"], variant?: BookSettingsPanelProps["variant"]) =>
    settingsOpen && !prefs.compact ? (
      <BookSettingsPanel
        preferences={prefs}
        onChange={changePrefs}
        onReset={() => changePrefs({ ...DEFAULT_EBOOK_PREFERENCES })}
        onClose={() => setSettingsOpen(false)}
        format={format}
        variant={variant}
      />
    ) : null;

  return {
    ...reader,
    prefs,
    updatePrefs,
    changePrefs,
    settingsOpen,
    setSettingsOpen,
    setSearchOpen,
    requestToggle,
    toolbar,
    settingsPanel,
  };
}
