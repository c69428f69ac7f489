// The reader window's preference records as stored: every stored value passes the normalisers, a record of
// another schema is dropped whole, and a window preference change tells the other modules.
import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import {
  DEFAULT_EBOOK_PREFERENCES,
  loadComicPreferences,
  loadEbookPreferences,
  loadWindowPreferences,
  normalizeEbookPreferences,
  saveWindowPreferences,
} from "./readerPreferences";

beforeEach(() => window.localStorage.clear());

describe("window preferences", () => {
  it.each([
    [
      { lines: 0, opacity: 10 },
      { lines: 3, opacity: 25 },
    ],
    [{ lines: 40 }, { lines: 10 }],
    [
      { lines: "7", opacity: "x" },
      { lines: 7, opacity: 100 },
    ],
    [{ reveal: "click" }, { reveal: "hover" }],
    [
      { reveal: "context", multiTab: 0, alwaysOnTop: "yes" },
      { reveal: "context", multiTab: true, alwaysOnTop: false },
    ],
    [
      { multiTab: false, tocOpen: false, collapseOnBlur: true },
      { multiTab: false, tocOpen: false, collapseOnBlur: true },
    ],
  ])("stored %j loads with %j", (stored, expected) => {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify(stored));
    expect(loadWindowPreferences()).toMatchObject(expected);
  });

  it("gives the defaults for unreadable JSON and merges a save over the current record with an event", () => {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, "{not json");
    expect(loadWindowPreferences().lines).toBe(3);
    let events = 0;
    const count = () => (events += 1);
    window.addEventListener(WINDOW_EVENTS.windowPreferencesChanged, count);
    saveWindowPreferences({ lines: 5 });
    saveWindowPreferences({ opacity: 60 });
    window.removeEventListener(WINDOW_EVENTS.windowPreferencesChanged, count);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.windowPreferences) ?? "{}")).toMatchObject({
      lines: 5,
      opacity: 60,
      multiTab: true,
    });
    expect(events).toBe(2);
  });
});

describe("reading preferences", () => {
  it("ignores a stored ebook record of another schema as a whole", () => {
    window.localStorage.setItem(STORAGE_KEYS.ebookPreferences, JSON.stringify({ fontSize: 30 }));
    expect(loadEbookPreferences()).toEqual(DEFAULT_EBOOK_PREFERENCES);
    window.localStorage.setItem(STORAGE_KEYS.ebookPreferences, JSON.stringify({ schemaVersion: 2, fontSize: 30 }));
    expect(loadEbookPreferences().fontSize).toBe(30);
  });

  it("clamps numbers and refuses unknown texts", () => {
    const normal = normalizeEbookPreferences({
      fontSize: 100,
      theme: "blue",
      lineHeight: Number.NaN,
      flow: "paginated",
    });
    expect(normal).toMatchObject({ fontSize: 48, theme: "paper", lineHeight: 1.9, flow: "paginated" });
    expect(normalizeEbookPreferences({ contentWidth: 10, letterSpacing: "2" })).toMatchObject({
      contentWidth: 320,
      letterSpacing: 0,
    });
  });

  it("shows a comic's document in the comic's theme", () => {
    window.localStorage.setItem(
      STORAGE_KEYS.comicPreferences,
      JSON.stringify({ schemaVersion: 2, theme: "dark", zoom: 9, document: { theme: "white", fontSize: 20 } }),
    );
    const comic = loadComicPreferences();
    expect(comic.zoom).toBe(4);
    expect(comic.document).toMatchObject({ theme: "dark", fontSize: 20 });
  });
});
