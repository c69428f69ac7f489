import { describe, expect, it, vi } from "vitest";
import { setLanguage } from "../i18n/i18n";
import { registerPreferenceFlush } from "../services/localSave";
import { flushRoamingPreferences } from "./roamingPreferences";

vi.mock("../services/localSave", async (importOriginal) => {
  const original = await importOriginal<typeof import("../services/localSave")>();
  return { ...original, registerPreferenceFlush: vi.fn(original.registerPreferenceFlush) };
});

describe("the window's preference store", () => {
  it("saves the interface language as a roaming preference and applies it at once", async () => {
    const heard: unknown[] = [];
    window.addEventListener("brelm-language-change", (event) => heard.push((event as CustomEvent).detail));
    await setLanguage("en-US");
    expect(window.localStorage.getItem("brelm-reader:language")).toBe("en-US");
    expect(JSON.parse(window.localStorage.getItem("brelm-reader:language:generation") ?? "{}")).toMatchObject({
      serializedValue: "en-US",
      fieldClocks: { "": expect.any(Number) },
    });
    expect(document.documentElement.lang).toBe("en-US");
    expect(heard).toContain("en-US");
  });

  it("hands its flush to the save queues' flush of everything pending", () => {
    expect(registerPreferenceFlush).toHaveBeenCalledWith(flushRoamingPreferences);
  });
});
