// EPUB-prefixed properties of a book's sheet doubled by their standard names: the names and the older drafts'
// values, !important carried over, and the texts that only look like a prefixed declaration left as they are.
import { describe, expect, it } from "vitest";
import { addInlineStandardProperties, addStandardProperties } from "./sheetProperties";

describe("addStandardProperties", () => {
  it.each([
    ["-epub-text-emphasis: filled sesame", "text-emphasis: filled sesame"],
    ["-epub-text-emphasis-style: dot", "text-emphasis-style: dot"],
    ["-epub-text-emphasis-color: #c00", "text-emphasis-color: #c00"],
    ["-epub-text-emphasis-position: over right", "text-emphasis-position: over right"],
    ["-epub-text-combine: horizontal", "text-combine-upright: all"],
    ["-epub-text-combine: none", "text-combine-upright: none"],
    ["-epub-text-combine-horizontal: all", "text-combine-upright: all"],
    ["-epub-text-orientation: upright", "text-orientation: upright"],
    ["-epub-text-orientation: vertical-right", "text-orientation: mixed"],
    ["-epub-text-orientation: sideways-right", "text-orientation: sideways"],
    ["-epub-hyphens: auto", "hyphens: auto"],
    ["-epub-word-break: break-all", "word-break: break-all"],
    ["-epub-line-break: strict", "line-break: strict"],
    ["-epub-text-underline-position: under left", "text-underline-position: under left"],
    ["-epub-writing-mode: vertical-rl", "writing-mode: vertical-rl"],
    ["-EPUB-Text-Combine: Horizontal", "text-combine-upright: all"],
    ["-epub-ruby-position: under", "ruby-position: under"],
    ["text-transform: -epub-fullwidth", "text-transform: full-width"],
    ["TEXT-TRANSFORM: -EPUB-FULLWIDTH !important", "text-transform: full-width !important"],
    ["-epub-text-transform: -epub-fullwidth", "text-transform: full-width"],
  ])("%s gains %s", (prefixed, standard) => {
    expect(addStandardProperties(`em { ${prefixed}; color: red }`)).toBe(`em { ${prefixed}; ${standard}; color: red }`);
  });

  it("keeps !important, and adds inside a block whose last declaration has no semicolon", () => {
    expect(addStandardProperties(".tcy{-epub-text-combine:horizontal !important}")).toBe(
      ".tcy{-epub-text-combine:horizontal !important; text-combine-upright: all !important}",
    );
  });

  it("doubles every prefixed declaration of the sheet, in rules nested in @media, and leaves the rest alone", () => {
    const css = [
      "@media (min-width: 1px) { .dots { -epub-text-emphasis-style: dot; } }",
      '.x::after { content: "-epub-hyphens: auto"; } /* -epub-word-break: keep-all; */',
      ".y { -epub-unknown: 1; -webkit-hyphens: auto; font: 1em/1.5 serif }",
      ".z { -epub-hyphens: auto; -epub-line-break: loose }",
      "a:hover { text-transform: uppercase; text-orientation: -epub-unknown; font-family: -epub-fullwidth }",
    ].join("\n");
    expect(addStandardProperties(css)).toBe(
      [
        "@media (min-width: 1px) { .dots { -epub-text-emphasis-style: dot; text-emphasis-style: dot; } }",
        '.x::after { content: "-epub-hyphens: auto"; } /* -epub-word-break: keep-all; */',
        ".y { -epub-unknown: 1; -webkit-hyphens: auto; font: 1em/1.5 serif }",
        ".z { -epub-hyphens: auto; hyphens: auto; -epub-line-break: loose; line-break: loose }",
        "a:hover { text-transform: uppercase; text-orientation: -epub-unknown; font-family: -epub-fullwidth }",
      ].join("\n"),
    );
  });

  it("ends a value at its own semicolon, not one inside a function", () => {
    expect(addStandardProperties("p { -epub-text-emphasis-color: rgb(1, 2, 3); }")).toBe(
      "p { -epub-text-emphasis-color: rgb(1, 2, 3); text-emphasis-color: rgb(1, 2, 3); }",
    );
  });
});

describe("addInlineStandardProperties", () => {
  it("gives a style attribute's -epub- declarations their standard ones and leaves the rest", () => {
    const doc = new DOMParser().parseFromString(
      '<html xmlns="http://www.w3.org/1999/xhtml"><body><p style="-epub-hyphens: auto; color: red">a</p>' +
        '<p style="color: red">b</p><p style="text-transform:-epub-fullwidth">c</p></body></html>',
      "application/xhtml+xml",
    );
    addInlineStandardProperties(doc);
    const [prefixed, plain, value] = Array.from(doc.getElementsByTagName("p"));
    expect(prefixed!.getAttribute("style")).toBe("-epub-hyphens: auto; hyphens: auto; color: red");
    expect(plain!.getAttribute("style")).toBe("color: red");
    expect(value!.getAttribute("style")).toBe("text-transform:-epub-fullwidth; text-transform: full-width");
  });
});
