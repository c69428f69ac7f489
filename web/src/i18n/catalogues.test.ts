import { afterEach, describe, expect, it } from "vitest";
import { errorMessageKeys } from "../errors/errorMessages";
import { FIRST_SCREEN_ROWS, LANGUAGES, messageCatalogues } from "./catalogues";
import { LATER_ROWS } from "./laterMessages";
import { currentLanguage, fillPlaceholders, placeholdersOf, translate } from "./i18n";

const MESSAGE_ROWS = [...FIRST_SCREEN_ROWS, ...LATER_ROWS];

afterEach(() => window.localStorage.clear());

describe("catalogue parity", () => {
  it("has no key twice, so that no text silently replaces another", () => {
    const seen = new Map<string, number>();
    for (const [key] of MESSAGE_ROWS) seen.set(key, (seen.get(key) ?? 0) + 1);
    expect([...seen].filter(([, count]) => count > 1)).toEqual([]);
  });

  it("holds the same keys in all three languages, each with the same placeholder names", () => {
    const keys = Object.keys(messageCatalogues["zh-CN"]).sort();
    const mismatches: string[] = [];
    for (const language of LANGUAGES) {
      expect(Object.keys(messageCatalogues[language]).sort()).toEqual(keys);
    }
    for (const key of keys) {
      const names = LANGUAGES.map((language) => placeholdersOf(messageCatalogues[language][key]).sort().join(","));
      if (new Set(names).size !== 1) mismatches.push(`${key}: ${names.join(" | ")}`);
      for (const language of LANGUAGES) {
        const text = messageCatalogues[language][key];
        // A stray brace means a mistyped placeholder that would show raw to the reader.
        const stray = text.replace(/\{[A-Za-z_$][A-Za-z0-9_$]*\}/g, "").match(/[{}]/);
        if (typeof text !== "string" || stray) mismatches.push(`${language} ${key}: ${text}`);
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("writes keys as dotted names and only the three Chinese reader counters may be empty in English", () => {
    const empty = MESSAGE_ROWS.filter((row) => row.slice(1).some((text) => text === "")).map((row) => row[0]);
    expect(empty.sort()).toEqual([
      "page.ebookReaderPage.message",
      "page.narvokReaderPage.message",
      "page.narvokReaderPage.message2",
    ]);
    for (const [key] of MESSAGE_ROWS) expect(key).toMatch(/^[a-zA-Z]+(\.[a-zA-Z0-9_]+)+$/);
  });

  it("has a message without placeholders for every error code in every language", () => {
    expect(Object.keys(errorMessageKeys)).toHaveLength(158);
    expect(new Set(Object.values(errorMessageKeys)).size).toBe(158);
    for (const language of LANGUAGES) {
      for (const key of Object.values(errorMessageKeys)) {
        expect(messageCatalogues[language][key], `${language} ${key}`).toBeTruthy();
        expect(placeholdersOf(messageCatalogues[language][key])).toEqual([]);
      }
    }
  });
});

describe("language runtime", () => {
  it.each([
    [null, "zh-CN"],
    ["zh", "zh-CN"],
    ["ZH-tw", "zh-CN"],
    ["en-us", "zh-CN"],
    ["", "zh-CN"],
    ["zh-CN", "zh-CN"],
    ["zh-TW", "zh-TW"],
    ["en-US", "en-US"],
  ])("reads the stored language %j as %s", (stored, expected) => {
    if (stored !== null) window.localStorage.setItem("brelm-reader:language", stored);
    expect(currentLanguage()).toBe(expected);
  });

  it("fills placeholders from own values in one pass and leaves the rest as written", () => {
    expect(translate("comicImport.pages", undefined, "zh-CN")).toBe("{count} 页");
    expect(translate("sync.minutesAgo", { count: 5 }, "en-US")).toBe("5 min ago");
    window.localStorage.setItem("brelm-reader:language", "zh-TW");
    expect(translate("sync.minutesAgo", { count: 5 })).toBe("5 分鐘前");
    expect(translate("app.failedFor", { title: "{title}", action: "上传" }, "zh-CN")).toBe(
      "《{title}》上传失败：{readerErrorMessage}",
    );
    const inherited = Object.create({ count: 9 });
    expect(fillPlaceholders("{count} / {total}", inherited)).toBe("{count} / {total}");
    expect(fillPlaceholders("{a}{b}{a}", { a: true, b: 0, unused: 1 })).toBe("true0true");
  });

  it("gives no text for a missing key, with no fallback to another language", () => {
    expect(translate("page.noSuchPage.noSuchKey", { count: 1 }, "en-US")).toBeUndefined();
  });

  it("joins a page label from three keys with no blanks", () => {
    const label = (language: "zh-CN" | "en-US") =>
      `${translate("page.narvokReaderPage.page", undefined, language)}12${translate("page.narvokReaderPage.message", undefined, language)}`;
    expect(label("zh-CN")).toBe("第12页");
    expect(label("en-US")).toBe("Page 12");
  });
});
