// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestInstallation } from "../../test/roamingWindows";

const LANGUAGE_KEY = "brelm-reader:language";
const THEME_KEY = "brelm-reader:app-theme";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("writes to the host", () => {
  it("sends one write 400 ms after the last of several quick changes, with the last value", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const applied: string[] = [];
    main.store.saveRoamingPreference("appTheme", "light", () => applied.push("light"));
    await vi.advanceTimersByTimeAsync(200);
    const done = main.store.saveRoamingPreference("appTheme", "dark", () => applied.push("dark"));
    expect(main.storage.getItem(THEME_KEY)).toBe("dark");
    expect(applied).toEqual(["light", "dark"]);
    await vi.advanceTimersByTimeAsync(399);
    expect(home.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(home.saves).toEqual([{ field: "appTheme", value: "dark", fieldClocks: { "": 1_000_200 }, at: 1_000_600 }]);
    expect(main.syncTriggers).toEqual([1_001_100]);
  });

  it("writes at least every 1,500 ms while a field changes every 100 ms", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    for (let i = 0; i < 30; i += 1) {
      main.store.saveRoamingPreference("ebook", { schemaVersion: 2, fontSize: 14 + i }).catch(() => undefined);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(1_000);
    const times = home.saves.map((save) => save.at - 1_000_000);
    expect(times).toEqual([1_500, 3_000]);
    expect(home.saves.at(-1)?.value).toEqual({ schemaVersion: 2, fontSize: 43 });
  });

  it("sends the record's clocks: only the changed member's clock moves, an unchanged value is still sent", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const first = main.store.saveRoamingPreference("ebook", { schemaVersion: 2, font: { size: 18 }, theme: "paper" });
    await vi.advanceTimersByTimeAsync(400);
    await first;
    vi.setSystemTime(2_000_000);
    const second = main.store.saveRoamingPreference("ebook", { schemaVersion: 2, font: { size: 20 }, theme: "paper" });
    await vi.advanceTimersByTimeAsync(400);
    await second;
    const third = main.store.saveRoamingPreference("ebook", { schemaVersion: 2, font: { size: 20 }, theme: "paper" });
    await vi.advanceTimersByTimeAsync(400);
    await third;
    expect(home.saves.map((save) => save.fieldClocks)).toEqual([
      { schemaVersion: 1_000_000, "font.size": 1_000_000, theme: 1_000_000 },
      { schemaVersion: 1_000_000, "font.size": 2_000_000, theme: 1_000_000 },
      { schemaVersion: 1_000_000, "font.size": 2_000_000, theme: 1_000_000 },
    ]);
  });

  it("keeps the local value and the failure mark while the host refuses, retrying every 3 s", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    home.refuseWrites = 3;
    const first = main.store.saveRoamingPreference("motion", "reduced").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(400);
    expect(await first).toBe("数据库正忙，请稍后重试");
    expect(main.failures.has("preference:motion")).toBe(true);
    await vi.advanceTimersByTimeAsync(3_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(home.saves).toHaveLength(0);
    expect(home.refuseWrites).toBe(0);
    expect(main.storage.getItem("brelm-reader:motion")).toBe("reduced");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(home.saves.map((save) => save.value)).toEqual(["reduced"]);
    expect(main.failures.has("preference:motion")).toBe(false);
    expect(main.syncTriggers).toEqual([Date.now() + 500]);
  });

  it("sends a newer change at once instead of reporting a refusal that it overtook", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    let refuse!: (reason: unknown) => void;
    const base = home.hub.handler;
    home.hub.handler = (command, args) =>
      command === "save_roaming_preference_field" && !refuse
        ? new Promise((_resolve, reject) => (refuse = reject))
        : base(command, args);
    const older = main.store.saveRoamingPreference("accentColor", "jade");
    await vi.advanceTimersByTimeAsync(400);
    const newer = main.store.saveRoamingPreference("accentColor", "coral");
    refuse("数据库正忙");
    await vi.advanceTimersByTimeAsync(0);
    expect(home.saves.map((save) => save.value)).toEqual(["coral"]);
    await expect(Promise.all([older, newer])).resolves.toBeDefined();
    expect(main.failures.size).toBe(0);
  });

  it("resolves at once without the host, sending and hearing nothing", async () => {
    const home = new TestInstallation();
    const events = home.recordEvents();
    const browser = home.openWindow("main", { host: false });
    await browser.store.saveRoamingPreference("language", "en-US");
    await browser.store.initializeRoamingPreferences();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(browser.storage.getItem(LANGUAGE_KEY)).toBe("en-US");
    expect(home.saves).toEqual([]);
    expect(events).toEqual([]);
    expect(home.locks.log).toEqual([]);
  });

  it("fails every write without Web Locks and retries it", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main", { locks: false });
    const save = main.store.saveRoamingPreference("notesView", "works").catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(400);
    expect(await save).toBe("Preference write coordination is unavailable");
    expect(main.failures.has("preference:notesView")).toBe(true);
    await expect(main.store.initializeRoamingPreferences()).rejects.toThrow(
      "Preference write coordination is unavailable",
    );
  });
});

describe("local copies and generations", () => {
  it("repairs a plain key that differs from its record on the next read", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main", { host: false });
    await main.store.saveRoamingPreference("appTheme", "dark");
    main.storage.setItem(THEME_KEY, "light");
    expect(main.store.readRoamingPreference("appTheme")).toBe("dark");
    expect(main.storage.getItem(THEME_KEY)).toBe("dark");
    main.storage.setItem(`${THEME_KEY}:generation`, '{"token":5}');
    expect(() => main.store.readRoamingPreference("appTheme")).toThrow("Preference cache generation is invalid");
  });

  it("counts a plain key without a record as the value: the initialization sends it, a change clocks only its leaves", async () => {
    const home = new TestInstallation();
    home.area.data.set(
      "brelm-reader:ebook-preferences",
      JSON.stringify({ schemaVersion: 2, fontSize: 18, theme: "paper" }),
    );
    home.area.data.set(LANGUAGE_KEY, "zh-TW");
    const main = home.openWindow("main");
    await main.store.initializeRoamingPreferences();
    expect(home.document).toEqual({ ebook: { schemaVersion: 2, fontSize: 18, theme: "paper" }, language: "zh-TW" });
    const save = main.store.saveRoamingPreference("ebook", { schemaVersion: 2, fontSize: 20, theme: "paper" });
    await vi.advanceTimersByTimeAsync(400);
    await save;
    expect(home.saves[0].fieldClocks).toEqual({ fontSize: 1_000_000 });
  });
});

describe("between the two windows", () => {
  it("announces pending then settled, and the other window hears the change through storage", async () => {
    const home = new TestInstallation();
    const events = home.recordEvents();
    const main = home.openWindow("main");
    const reader = home.openWindow("reader");
    await reader.store.listenForRoamingPreferenceChange((field, value) => reader.heard.push([field, value]));
    const save = main.store.saveRoamingPreference("language", "en-US");
    expect(reader.heard).toContainEqual(["language", "en-US"]);
    await vi.advanceTimersByTimeAsync(400);
    await save;
    expect(events).toMatchObject([
      { field: "language", value: "en-US", source: main.store.sourceId, writeRevision: 1, phase: "pending" },
      { field: "language", value: "en-US", source: main.store.sourceId, writeRevision: 1, phase: "settled" },
      { source: main.store.sourceId, phase: "idle" },
    ]);
    expect((events[1] as { cacheToken: string }).cacheToken).toMatch(/^[0-9a-z]+:[0-9a-z]+:[0-9a-z]+$/);
  });

  it("applies an authoritative value only where no write is pending in either window", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const reader = home.openWindow("reader");
    await main.store.initializeRoamingPreferences();
    await reader.store.initializeRoamingPreferences();
    home.document = { appTheme: "light", language: "en-US" };

    // A write of appTheme is pending in the reader window; main must keep its copy of appTheme.
    reader.store.saveRoamingPreference("appTheme", "dark").catch(() => undefined);
    home.hub.deliver("reader-roaming-preference-changed", {
      field: "appTheme",
      value: "light",
      authoritative: true,
      revision: "r1",
    });
    home.hub.deliver("reader-roaming-preference-changed", {
      field: "language",
      value: "en-US",
      authoritative: true,
      revision: "r1",
    });
    await vi.advanceTimersByTimeAsync(0);
    // One load per window; the reader keeps its own pending change, main leaves its copy alone too.
    expect(home.loads).toBe(2);
    expect(main.storage.getItem(THEME_KEY)).toBe("dark");
    expect(main.storage.getItem(LANGUAGE_KEY)).toBe("en-US");

    await vi.advanceTimersByTimeAsync(400);
    expect(home.document).toEqual({ appTheme: "dark", language: "en-US" });
  });

  it("removes a field the host's values lack, and shares one load among the eight events of a re-publication", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const seen: string[] = [];
    await main.store.listenForRoamingPreferenceChange((field) => seen.push(field));
    const save = main.store.saveRoamingPreference("notesView", "works");
    await vi.advanceTimersByTimeAsync(400);
    await save;
    await main.store.initializeRoamingPreferences();
    home.document = {};
    for (const field of [
      "language",
      "appTheme",
      "accentColor",
      "motion",
      "ebook",
      "comic",
      "pdfFirstPageCover",
      "notesView",
    ]) {
      home.hub.deliver("reader-roaming-preference-changed", {
        field,
        value: null,
        authoritative: true,
        revision: "r2",
      });
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(home.loads).toBe(1);
    expect(main.storage.getItem("brelm-reader:notes-view")).toBeNull();
    expect(seen).toContain("notesView");
  });

  it("runs the initialization in one window while the other has a write pending, and in the other once it is idle", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const reader = home.openWindow("reader");
    const save = reader.store.saveRoamingPreference("comic", { schemaVersion: 2, direction: "rtl" });
    await vi.advanceTimersByTimeAsync(0);
    await main.store.initializeRoamingPreferences();
    expect(home.document).toBeUndefined();
    await expect(main.store.flushRoamingPreferences()).resolves.toBeUndefined();

    await vi.advanceTimersByTimeAsync(400);
    await save;
    await vi.advanceTimersByTimeAsync(0);
    const calls = home.hub.calls.map((call) => `${call.window}:${call.command}`);
    expect(calls).toEqual(["reader:save_roaming_preference_field", "main:initialize_roaming_preferences"]);
    expect(home.document).toEqual({ comic: { schemaVersion: 2, direction: "rtl" } });
  });

  it("fails a flush after a failed initialization that still cannot take the intent lock", async () => {
    const home = new TestInstallation();
    const main = home.openWindow("main");
    const reader = home.openWindow("reader");
    const base = home.hub.handler;
    home.hub.handler = (command, args) =>
      command === "initialize_roaming_preferences" ? Promise.reject("数据库不可用") : base(command, args);
    await expect(main.store.initializeRoamingPreferences()).rejects.toBe("数据库不可用");
    expect(main.failures.has("preference:initialization")).toBe(true);
    home.hub.handler = base;
    reader.store.saveRoamingPreference("appTheme", "dark").catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    await expect(main.store.flushRoamingPreferences()).rejects.toThrow(
      "Preference initialization is waiting for pending writes",
    );
    await vi.advanceTimersByTimeAsync(400);
    await vi.advanceTimersByTimeAsync(0);
    await main.store.flushRoamingPreferences();
    expect(main.failures.has("preference:initialization")).toBe(false);
  });
});
