import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeLockManager } from "../../test/fakeWindows";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import {
  applyAppearance,
  applyMotion,
  applyTheme,
  readAccentColor,
  readAppTheme,
  readMotion,
  readPdfFirstPageCover,
  setAccentColor,
  setAppTheme,
  setMaterial,
  setMotion,
  setPdfFirstPageCover,
  watchAppearance,
} from "./appearance";

/** The operating system's settings as the page's media queries see them, switchable by the test. */
class FakeSystem {
  private readonly lists = new Map<string, { matches: boolean; listeners: Set<() => void> }>();

  set(query: string, matches: boolean): void {
    const list = this.entry(query);
    list.matches = matches;
    for (const listener of list.listeners) listener();
  }

  private entry(query: string) {
    let list = this.lists.get(query);
    if (!list) this.lists.set(query, (list = { matches: false, listeners: new Set() }));
    return list;
  }

  matchMedia = (query: string) => {
    const entry = this.entry(query);
    return {
      get matches() {
        return entry.matches;
      },
      addEventListener: (_type: string, listener: () => void) => entry.listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => entry.listeners.delete(listener),
    } as unknown as MediaQueryList;
  };
}

const DARK = "(prefers-color-scheme: dark)";
const REDUCED = "(prefers-reduced-motion: reduce)";
const root = document.documentElement;
const attr = (name: string) => root.getAttribute(name);
let system: FakeSystem;
let stopWatching: () => void;

beforeAll(() => {
  Object.defineProperty(navigator, "locks", { value: new FakeLockManager(), configurable: true });
});

beforeEach(() => {
  system = new FakeSystem();
  window.matchMedia = system.matchMedia;
  stopWatching = watchAppearance();
});

afterEach(() => {
  stopWatching();
  window.localStorage.clear();
  for (const name of [...root.getAttributeNames()].filter((name) => name.startsWith("data-"))) {
    root.removeAttribute(name);
  }
  removeFakeHost();
  vi.useRealTimers();
});

describe("reading the stored look", () => {
  it.each<[string, string | null, string]>([
    ["brelm-reader:app-theme", "sepia", "warm"],
    ["brelm-reader:app-theme", null, "warm"],
    ["brelm-reader:app-theme", "dark", "dark"],
    ["brelm-reader:accent", "teal", "blue"],
    ["brelm-reader:accent", "coral", "coral"],
    ["brelm-reader:motion", "REDUCED", "system"],
    ["brelm-reader:motion", "full", "full"],
  ])("%s stored as %s reads as %s", (key, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(key, stored);
    const read = { "brelm-reader:app-theme": readAppTheme, "brelm-reader:accent": readAccentColor }[key] ?? readMotion;
    expect(read()).toBe(expected);
  });

  it("keeps covers of PDF files on unless the stored text is exactly false", () => {
    expect(readPdfFirstPageCover()).toBe(true);
    for (const [text, on] of [
      ["false", false],
      ["FALSE", true],
      ["0", true],
    ] as const) {
      window.localStorage.setItem("brelm-reader:pdf-first-page-cover", text);
      expect(readPdfFirstPageCover()).toBe(on);
    }
  });
});

describe("the look on the root element", () => {
  it("puts the stored theme, accent, motion and material on the root, defaults for what is unreadable", () => {
    window.localStorage.setItem("brelm-reader:app-theme", "sepia");
    window.localStorage.setItem("brelm-reader:accent", "violet");
    window.localStorage.setItem("brelm-reader:material", "glass");
    applyAppearance();
    expect([
      attr("data-theme-preference"),
      attr("data-theme"),
      attr("data-accent"),
      attr("data-motion-preference"),
      attr("data-reduce-motion"),
      attr("data-material"),
      attr("data-reduce-transparency"),
    ]).toEqual(["warm", "warm", "violet", "system", "false", "standard", "false"]);
  });

  it("shows the system theme as light or dark and follows the system when it switches", () => {
    applyTheme("system", "jade");
    expect([attr("data-theme-preference"), attr("data-theme")]).toEqual(["system", "light"]);
    window.localStorage.setItem("brelm-reader:app-theme", "system");
    system.set(DARK, true);
    expect(attr("data-theme")).toBe("dark");
    // A fixed theme ignores the system.
    window.localStorage.setItem("brelm-reader:app-theme", "light");
    applyTheme();
    system.set(DARK, true);
    expect(attr("data-theme")).toBe("light");
  });

  it("reduces motion for reduced, and for system only while the system asks for it", () => {
    system.set(REDUCED, true);
    applyMotion("system");
    expect(attr("data-reduce-motion")).toBe("true");
    applyMotion("full");
    expect([attr("data-motion-preference"), attr("data-reduce-motion")]).toEqual(["full", "false"]);
    window.localStorage.setItem("brelm-reader:motion", "system");
    system.set(REDUCED, false);
    expect(attr("data-reduce-motion")).toBe("false");
    system.set(REDUCED, true);
    expect(attr("data-reduce-motion")).toBe("true");
    applyMotion("reduced");
    system.set(REDUCED, false);
    expect(attr("data-reduce-motion")).toBe("false");
    applyMotion("reduced");
    expect(attr("data-reduce-motion")).toBe("true");
  });

  it("applies a material changed in the other window through the storage event", () => {
    setMaterial("standard", false);
    expect(attr("data-material")).toBe("standard");
    // The other window writes the shared storage; this one hears only the event.
    window.localStorage.setItem("brelm-reader:material", "lightweight");
    window.localStorage.setItem("brelm-reader:reduce-transparency", "true");
    window.dispatchEvent(new StorageEvent("storage", { key: "brelm-reader:material" }));
    expect([attr("data-material"), attr("data-reduce-transparency")]).toEqual(["lightweight", "true"]);
    window.localStorage.setItem("brelm-reader:app-theme", "dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "brelm-reader:app-theme" }));
    expect(attr("data-theme")).toBe("dark");
  });
});

describe("changing the look", () => {
  let host: FakeHost;
  beforeEach(() => {
    vi.useFakeTimers();
    host = installFakeHost(() => null);
  });
  const saves = () =>
    host.calls
      .filter((call) => call.command === "save_roaming_preference_field")
      .map((call) => [call.args.field, call.args.value]);

  it("saves theme, accent, motion and the PDF-cover flag as roaming fields and applies them at once", async () => {
    window.localStorage.setItem("brelm-reader:reduce-motion", "true");
    const done = Promise.all([
      setAppTheme("dark"),
      setAccentColor("amber"),
      setMotion("reduced"),
      setPdfFirstPageCover(false),
    ]);
    expect([attr("data-theme"), attr("data-accent"), attr("data-reduce-motion")]).toEqual(["dark", "amber", "true"]);
    expect(window.localStorage.getItem("brelm-reader:app-theme")).toBe("dark");
    expect(window.localStorage.getItem("brelm-reader:reduce-motion")).toBeNull();
    expect(readPdfFirstPageCover()).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    await done;
    expect(saves()).toEqual([
      ["appTheme", "dark"],
      ["accentColor", "amber"],
      ["motion", "reduced"],
      ["pdfFirstPageCover", false],
    ]);
  });

  it("keeps material and transparency on this installation: nothing goes to the host", async () => {
    setMaterial("lightweight", true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(window.localStorage.getItem("brelm-reader:material")).toBe("lightweight");
    expect(window.localStorage.getItem("brelm-reader:reduce-transparency")).toBe("true");
    expect(saves()).toEqual([]);
  });

  it("re-applies a theme and motion that arrive from the host after start-up", async () => {
    const document: Record<string, unknown> = {};
    host.handler = (command) => {
      if (command === "initialize_roaming_preferences" || command === "load_roaming_preferences") return document;
      return null;
    };
    // A fresh window: its own preference store, which has seen none of the writes above.
    vi.resetModules();
    await import("./appearance");
    const { startWebInterface } = await import("../app/startWebInterface");
    await startWebInterface();
    expect(attr("data-theme")).toBe("warm");
    document.appTheme = "dark";
    document.motion = "reduced";
    for (const field of ["appTheme", "motion"]) {
      host.deliver("reader-roaming-preference-changed", {
        field,
        value: document[field],
        authoritative: true,
        revision: "r1",
      });
    }
    await vi.advanceTimersByTimeAsync(0);
    expect([attr("data-theme"), attr("data-reduce-motion")]).toEqual(["dark", "true"]);
  });
});
