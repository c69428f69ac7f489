import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buttonByText, click, mount } from "../../test/renderComponent";
import { ReadingPresets } from "./ReadingPresets";
import { EBOOK_DEFAULTS, normalizeComicPreferences } from "./readingPreferences";
import { readPresets } from "./readingPresets";

const KEY = "brelm-reader:presets:ebook";

beforeEach(() => window.localStorage.setItem("brelm-reader:language", "en-US"));

afterEach(() => {
  document.body.innerHTML = "";
  window.localStorage.clear();
});

async function typeInto(input: HTMLInputElement | null, text: string) {
  if (!input) throw new Error("no input");
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit(form: HTMLFormElement | null | undefined) {
  if (!form) throw new Error("no form");
  await act(async () => {
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
}

const names = (root: ParentNode) =>
  [...root.querySelectorAll(".reading-preset-name")].map((element) => element.textContent);
const errorText = (root: ParentNode) => root.querySelector('[role="alert"]')?.textContent;
const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "[]") as { name: string; value: unknown }[];

function storeEntries(count: number) {
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `p${i}`,
    name: `Preset ${i}`,
    value: { fontSize: 12 + i },
  }));
  window.localStorage.setItem(KEY, JSON.stringify(entries));
}

async function openPresets(value: unknown = { ...EBOOK_DEFAULTS, fontSize: 22 }) {
  const apply = vi.fn();
  const mounted = await mount(<ReadingPresets kind="ebook" value={value} apply={apply} />);
  const container = mounted.container;
  const saveAs = async (name: string) => {
    await typeInto(container.querySelector<HTMLInputElement>(".reading-presets-new input"), name);
    await submit(container.querySelector<HTMLFormElement>(".reading-presets-new"));
  };
  const presetRow = (name: string) =>
    [...container.querySelectorAll<HTMLElement>(".reading-preset")].find(
      (element) => element.querySelector(".reading-preset-name")?.textContent === name,
    );
  return { ...mounted, apply, saveAs, presetRow };
}

describe("reading the stored presets", () => {
  it.each<[string, string, string[]]>([
    ["unreadable text", "{not json", []],
    ["not a list", JSON.stringify({ id: "a", name: "A", value: {} }), []],
    [
      "entries of the wrong shape",
      JSON.stringify([
        { id: "a", name: "Kept", value: { fontSize: 20 } },
        { id: 7, name: "Numeric id", value: {} },
        { id: "b", name: "List value", value: [] },
        { id: "c", name: "x".repeat(41), value: {} },
        { id: "d", name: "No value" },
      ]),
      ["Kept"],
    ],
  ])("keeps only valid records from %s", (_case, text, expected) => {
    window.localStorage.setItem(KEY, text);
    expect(readPresets("ebook").map((preset) => preset.name)).toEqual(expected);
  });

  it("shows the first 20 of a list edited by hand to hold 25", async () => {
    storeEntries(25);
    const { container } = await openPresets();
    expect(names(container)).toEqual(Array.from({ length: 20 }, (_, i) => `Preset ${i}`));
  });
});

describe("editing presets", () => {
  it("saves the normalised current record under the trimmed name and clears the field", async () => {
    const { container, saveAs } = await openPresets({ ...EBOOK_DEFAULTS, fontSize: 90, theme: "neon" });
    await saveAs("   ");
    expect(window.localStorage.getItem(KEY)).toBeNull();
    await saveAs("  Night reading  ");
    expect(names(container)).toEqual(["Night reading"]);
    expect(stored()[0]).toMatchObject({
      name: "Night reading",
      value: { fontSize: 48, theme: "paper", schemaVersion: 2 },
    });
    expect(container.querySelector<HTMLInputElement>(".reading-presets-new input")?.value).toBe("");
    expect(container.querySelector<HTMLInputElement>(".reading-presets-new input")?.maxLength).toBe(40);
  });

  it("refuses a duplicate name, the 21st preset and a failed write, changing nothing", async () => {
    storeEntries(19);
    const { container, saveAs } = await openPresets();
    await saveAs("Preset 3");
    expect(errorText(container)).toBe("A preset with this name already exists.");
    expect(stored()).toHaveLength(19);
    await saveAs("Twentieth");
    expect(errorText(container)).toBeUndefined();
    await saveAs("One too many");
    expect(errorText(container)).toBe("You can save up to 20 presets.");
    expect(stored()).toHaveLength(20);

    window.localStorage.setItem(KEY, "[]");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    await saveAs("Full disk");
    expect(errorText(container)).toBe("Could not save the preset. Local storage may be full.");
    // The typed name stays for another try.
    expect(container.querySelector<HTMLInputElement>(".reading-presets-new input")?.value).toBe("Full disk");
  });

  it("applies a preset's value after normalising it", async () => {
    window.localStorage.setItem(
      KEY,
      JSON.stringify([{ id: "a", name: "Big", value: { fontSize: 100, flow: "paginated", extra: 1 } }]),
    );
    const { apply, presetRow } = await openPresets();
    await click(buttonByText(presetRow("Big")!, "Apply"));
    expect(apply).toHaveBeenCalledTimes(1);
    expect(apply.mock.calls[0][0]).toEqual({ ...EBOOK_DEFAULTS, fontSize: 48, flow: "paginated" });
  });

  it("renames inline, refusing an empty name or another preset's name, and deletes by id", async () => {
    storeEntries(3);
    const { container, presetRow } = await openPresets();
    await click(buttonByText(presetRow("Preset 1")!, "Rename"));
    const renameInput = () => container.querySelector<HTMLInputElement>(".reading-preset-rename input");
    const renameForm = () => container.querySelector<HTMLFormElement>(".reading-preset-rename");
    await typeInto(renameInput(), "Preset 2");
    await submit(renameForm());
    expect(errorText(container)).toBe("A preset with this name already exists.");
    await typeInto(renameInput(), "  ");
    await submit(renameForm());
    expect(errorText(container)).toBe("A preset with this name already exists.");
    // Its own name is not a duplicate.
    await typeInto(renameInput(), " Preset 1 ");
    await submit(renameForm());
    expect(errorText(container)).toBeUndefined();
    await click(buttonByText(presetRow("Preset 0")!, "Rename"));
    await typeInto(renameInput(), "Commute");
    await submit(renameForm());
    expect(names(container)).toEqual(["Commute", "Preset 1", "Preset 2"]);

    // The other window added one meanwhile: deleting works on a fresh read and keeps it.
    window.localStorage.setItem(KEY, JSON.stringify([...stored(), { id: "new", name: "From reader", value: {} }]));
    await click(buttonByText(presetRow("Preset 1")!, "Delete"));
    expect(stored().map((preset) => preset.name)).toEqual(["Commute", "Preset 2", "From reader"]);
    expect(names(container)).toEqual(["Commute", "Preset 2", "From reader"]);
  });

  it("re-reads the list when the other window changes it", async () => {
    const { container } = await openPresets();
    expect(container.textContent).toContain("No presets yet");
    storeEntries(2);
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    });
    expect(names(container)).toEqual(["Preset 0", "Preset 1"]);
    // Another key leaves it alone.
    window.localStorage.setItem(KEY, "[]");
    await act(async () => {
      window.dispatchEvent(new StorageEvent("storage", { key: "brelm-reader:presets:comic" }));
    });
    expect(names(container)).toEqual(["Preset 0", "Preset 1"]);
  });

  it("normalises a comic preset as a comic record, its document following the comic theme", () => {
    expect(
      normalizeComicPreferences({ theme: "green", stripGap: 99, document: { theme: "dark", fontSize: 5 } }),
    ).toMatchObject({
      theme: "green",
      stripGap: 48,
      document: { theme: "green", fontSize: 12 },
    });
  });
});
