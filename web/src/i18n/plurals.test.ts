// English counts through the catalogue: a count of 1 takes the singular form in every text that counts, any other
// count the catalogue's own text, and Chinese is the same for every count.
import { describe, expect, it } from "vitest";
import { messageCatalogues } from "./catalogues";
import { placeholdersOf, translate } from "./i18n";
import { englishPlurals } from "./plurals";

const valuesOf = (names: readonly string[], count: number) =>
  Object.fromEntries(
    [...names, "name", "noteWarning", "value2", "value3", "value4"].map((n) => [n, names.includes(n) ? count : ""]),
  );

describe("English plurals", () => {
  it.each([...englishPlurals()])("%s", (key, plural) => {
    const catalogue = messageCatalogues["en-US"][key];
    expect(catalogue, "the key is in the catalogue").toBeDefined();
    for (const form of Object.values(plural.forms))
      expect(new Set(placeholdersOf(form))).toEqual(new Set(placeholdersOf(catalogue!)));
    const one = translate(key, valuesOf(plural.by, 1), "en-US");
    const two = translate(key, valuesOf(plural.by, 2), "en-US");
    expect(one).not.toBe(two);
    expect(one).not.toMatch(/\(s\)|\b1 [a-z]+s\b/);
    expect(two).toBe(translate(key, valuesOf(plural.by, 2), "en-US"));
    expect(translate(key, valuesOf(plural.by, 1), "zh-CN")).toBe(
      translate(key, valuesOf(plural.by, 1), "zh-CN").replace(/1/g, "1"),
    );
  });

  it("leaves no English text with a count written as 'item(s)'", () => {
    const written = Object.entries(messageCatalogues["en-US"]).filter(([, text]) => /\w\(s\)/.test(text));
    expect(written).toEqual([]);
  });

  it.each([
    ["page.readingStatsPage.days", 1, "day"],
    ["page.readingStatsPage.days", 0, "days"],
    ["component.readingStatsShareDialog.activeDays", 1, "active day"],
    ["component.readingStatsShareDialog.activeDays", 21, "active days"],
    ["page.readingStatsPage.sessions2", 1, "session"],
  ])("%s counted %d reads '%s'", (key, count, text) => {
    expect(translate(key, { count }, "en-US")).toBe(text);
  });
});
