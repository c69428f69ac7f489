// Escaping, unescaping, metadata reducers and media-type maps.
import { describe, expect, it } from "vitest";
import { contributors, firstValue, languageMapText, nameText } from "./metadata";
import { extensionForMediaType, imageExtensionOfUrl, mediaTypeOfUrl } from "./media-types";
import {
  escapeAttribute,
  escapeSelector,
  escapeText,
  escapeTextAndAttribute,
  replaceAsync,
  unescapeEntities,
} from "./text-utils";

describe("escaping", () => {
  const sample = `a&b<c>"d'`;
  it.each([
    [escapeTextAndAttribute, "a&amp;b&lt;c&gt;&quot;d&#39;"],
    [escapeAttribute, "a&amp;b&lt;c&gt;&quot;d'"],
    [escapeText, `a&amp;b&lt;c&gt;"d'`],
  ])("%o", (escape, expected) => {
    expect(escape(sample)).toBe(expected);
  });

  // Each special character alone, and a text with none: a text is handed back as it is only when nothing in it
  // needs escaping.
  it.each([
    ["&", "&amp;", "&amp;"],
    ["<", "&lt;", "&lt;"],
    [">", "&gt;", "&gt;"],
    ['"', "&quot;", '"'],
    ["it's plain ünïcode", "it's plain ünïcode", "it's plain ünïcode"],
  ])("%s alone", (text, attribute, plain) => {
    expect(escapeAttribute(`x${text}y`)).toBe(`x${attribute}y`);
    expect(escapeText(`x${text}y`)).toBe(`x${plain}y`);
  });

  it("escapes every selector character but word characters and hyphens", () => {
    expect(escapeSelector("fn-1.a:b#c")).toBe("fn-1\\.a\\:b\\#c");
  });
});

describe("unescapeEntities", () => {
  it.each([
    ["&amp;lt;", "&lt;"],
    ["&#128512;", "\u{1F600}"],
    ["&#x41;&#X;", "A&#X;"],
    ["a&nbsp;b &quot;&#39;&gt;", `a b "'>`],
    ["&unknown; &copy;", "&unknown; &copy;"],
    // Code points that cannot be represented are replaced, never thrown on.
    ["&#0;|&#xD800;|&#x110000;|&#99999999999999999999;", "\uFFFD|\uFFFD|\uFFFD|\uFFFD"],
    ["", ""],
  ])("%s", (input, expected) => {
    expect(unescapeEntities(input)).toBe(expected);
  });

  it("gives empty text for an absent input", () => {
    expect(unescapeEntities(undefined)).toBe("");
    expect(unescapeEntities(null)).toBe("");
  });
});

describe("replaceAsync", () => {
  it("awaits each replacement in match order before the next", async () => {
    const order: string[] = [];
    const out = await replaceAsync("x1y22z", /\d+/g, async (m) => {
      order.push(m);
      await new Promise((r) => setTimeout(r, m.length === 1 ? 5 : 0));
      return `[${m}]`;
    });
    expect(out).toBe("x[1]y[22]z");
    expect(order).toEqual(["1", "22"]);
  });
});

describe("metadata reducers", () => {
  it("reduces lists, language maps and names", () => {
    expect(firstValue(["a", "b"])).toBe("a");
    expect(firstValue([])).toBeUndefined();
    expect(firstValue("x")).toBe("x");
    expect(languageMapText({ fr: "Le livre", en: "The book" })).toBe("Le livre");
    expect(languageMapText({})).toBeUndefined();
    expect(nameText({ name: { de: "Name" } })).toBe("Name");
    expect(nameText({ en: "Map" })).toBe("Map");
  });

  it("turns every contributor shape into records and drops absent entries", () => {
    expect(
      contributors(["Ann", null, { name: { en: "Bob" }, sortAs: "Bob, B", role: "trl" }, { role: "aut" }]),
    ).toEqual([{ name: "Ann" }, { name: "Bob", sortAs: "Bob, B", role: "trl" }, { name: "", role: "aut" }]);
    expect(contributors("Solo")).toEqual([{ name: "Solo" }]);
    expect(contributors(undefined)).toBeUndefined();
  });
});

describe("image media types", () => {
  it.each([
    ["images/a.JPEG?x=1", ".jpg", "image/jpeg"],
    ["b.png#frag", ".png", "image/png"],
    ["c.svg", ".svg", "image/svg+xml"],
    ["d.bmp", ".bmp", "image/bmp"],
    ["e.tiff", undefined, "application/octet-stream"],
    ["f?.png", undefined, "application/octet-stream"],
  ])("%s", (url, ext, type) => {
    expect(imageExtensionOfUrl(url)).toBe(ext);
    expect(mediaTypeOfUrl(url)).toBe(type);
  });

  it("names an extension from the media type, else the URL, else .bin", () => {
    expect(extensionForMediaType("image/avif", "x.png")).toBe(".avif");
    expect(extensionForMediaType("image/x-unknown", "x.gif")).toBe(".gif");
    expect(extensionForMediaType("application/octet-stream")).toBe(".bin");
  });
});
