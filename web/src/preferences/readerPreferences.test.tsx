import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { mount, settle, unmountAll } from "../../test/renderComponent";
import { STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import { ReaderFrameContext } from "../reader/readerFrameContext";
import {
  DEFAULT_EBOOK_PREFERENCES,
  loadComicPreferences,
  loadEbookPreferences,
  loadWindowPreferences,
  normalizeEbookPreferences,
  saveWindowPreferences,
} from "./readerPreferences";
import { type PagePreferences, usePagePreferences } from "../reader/usePreferences";

beforeEach(() => window.localStorage.clear());
afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
});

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

describe("page preferences", () => {
  let latest: [PagePreferences, (change: Partial<PagePreferences>) => void] | undefined;

  function Probe({ type }: { type: string }) {
    latest = usePagePreferences(type);
    return null;
  }

  const frame = (textStrip: boolean) => ({ compact: textStrip, textStrip, ready: true, collapsed: false });

  beforeEach(() => {
    installFakeHost(() => null, "reader");
    latest = undefined;
  });

  it("overrides the flow in the text strip without storing it, and leaving the strip restores it", async () => {
    const view = await mount(
      <ReaderFrameContext.Provider value={frame(true)}>
        <Probe type="ebook" />
      </ReaderFrameContext.Provider>,
    );
    expect(latest?.[0]).toMatchObject({
      flow: "paginated",
      pageLayout: "single",
      paragraphSpacing: 0,
      textStrip: true,
    });
    await view.rerender(
      <ReaderFrameContext.Provider value={frame(false)}>
        <Probe type="ebook" />
      </ReaderFrameContext.Provider>,
    );
    expect(latest?.[0]).toMatchObject({ flow: "scrolled", pageLayout: "double", paragraphSpacing: 0.9 });
    await view.unmount();
  });

  it("saves a real change through the roaming store and nothing for an update to the current value", async () => {
    const view = await mount(<Probe type="ebook" />);
    await act(async () => latest?.[1]({ fontSize: 18, theme: "paper" }));
    await settle();
    expect(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences)).toBeNull();
    await act(async () => latest?.[1]({ fontSize: 22 }));
    await settle();
    expect(latest?.[0].fontSize).toBe(22);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences) ?? "{}").fontSize).toBe(22);
    await view.unmount();
  });

  it("saves a comic page's change into the comic record, the theme going to the comic itself", async () => {
    await mount(<Probe type="Comic" />);
    expect(latest?.[0].theme).toBe("paper");
    await act(async () => latest?.[1]({ theme: "dark", fontSize: 24 }));
    await settle();
    const stored = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.comicPreferences) ?? "{}");
    expect(stored).toMatchObject({ theme: "dark", document: { theme: "dark", fontSize: 24 } });
    expect(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences)).toBeNull();
    await settle();
    expect(latest?.[0]).toMatchObject({ theme: "dark", fontSize: 24 });
  });
});
