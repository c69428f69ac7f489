import { describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/i18n";
import "./roamingPreferences";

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
});
