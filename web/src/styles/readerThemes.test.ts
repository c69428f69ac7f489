// The reading themes' tokens as start-up writes them: every theme's four roles from the table, on the root element,
// written once however often start-up runs.
import { afterEach, describe, expect, it } from "vitest";
import { READING_THEMES } from "../preferences/readerPreferences";
import { installReadingThemeTokens, READER_THEME_COLOURS, readerTheme } from "./readerThemes";

afterEach(() => {
  document.head.innerHTML = "";
});

describe("reading theme tokens", () => {
  it("writes each theme's colours on the root element once", () => {
    installReadingThemeTokens();
    installReadingThemeTokens();
    const sheets = document.head.querySelectorAll("style");
    expect(sheets).toHaveLength(1);
    const root = getComputedStyle(document.documentElement);
    for (const theme of READING_THEMES) {
      for (const [role, colour] of Object.entries(READER_THEME_COLOURS[theme])) {
        expect(root.getPropertyValue(`--brelm-reading-${theme}-${role}`).trim()).toBe(colour.toLowerCase());
      }
    }
  });

  it("reads an unknown stored theme as paper", () => {
    expect(readerTheme("blue")).toBe(READER_THEME_COLOURS.paper);
    expect(readerTheme("dark").link).toBe("#8BD4BC");
  });
});
