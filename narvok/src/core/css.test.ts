// CSS declaration utilities and the reading of style attributes.
import { describe, expect, it } from "vitest";
import {
  collectStyleImports,
  imageStyleFromAttribute,
  mergeDeclarations,
  parseCssLength,
  parseDeclarations,
  parseSimpleRules,
  textStyleFromAttribute,
} from "./css";

describe("declarations", () => {
  it("parses declaration lists and ignores what it cannot read", () => {
    expect(parseDeclarations(" COLOR : Red ; font-size:2em !important;; margin: ; {broken")).toEqual([
      ["color", "Red"],
      ["font-size", "2em"],
    ]);
    expect(parseDeclarations("")).toEqual([]);
    expect(parseDeclarations(undefined)).toEqual([]);
  });

  it("merges declaration lists keeping first positions", () => {
    expect(mergeDeclarations("color: red; margin: 0", "font-size: 2px; color: blue")).toBe(
      "color: blue; margin: 0; font-size: 2px",
    );
  });

  it("keeps rules of type and class selectors only", () => {
    const rules = parseSimpleRules(
      `p.note, span.a.b:hover, div > p.c, .only, #id.x, p { color: red } .empty {} @media print { .m { color: blue } }`,
    );
    expect(rules.map((r) => r.declarations)).toEqual(["color: red", "color: red", "color: red", "color: blue"]);
    const [pNote, spanAB, only, media] = rules;
    expect(pNote!.matches("P", new Set(["note"]))).toBe(true);
    expect(pNote!.matches("div", new Set(["note"]))).toBe(false);
    expect(spanAB!.matches("span", new Set(["a"]))).toBe(false);
    expect(spanAB!.matches("span", new Set(["a", "b", "z"]))).toBe(true);
    expect(only!.matches(undefined, new Set(["only"]))).toBe(true);
    expect(media!.matches("p", new Set(["m"]))).toBe(true);
  });

  it("collects the targets of import rules", () => {
    expect(
      collectStyleImports(`@import url(a.css); @import "b.css" screen; @IMPORT url("c.css"); p { x: url(no.png) }`),
    ).toEqual(["a.css", "b.css", "c.css"]);
  });
});

describe("style attributes", () => {
  it.each([
    ["12", 12],
    ["12px", 12],
    ["1.5em", 24],
    ["2rem", 32],
    [".5em", 8],
    ["50%", undefined],
    ["auto", undefined],
    ["12pt", undefined],
  ])("length %s", (value, pixels) => {
    expect(parseCssLength(value)).toBe(pixels);
  });

  it("reads text styles", () => {
    expect(
      textStyleFromAttribute(
        "font-family: Noto Serif; font-size: 20px; font-weight: bold; font-style: italic; font-variant: small-caps; " +
          "line-height: 1.2; text-align: left; letter-spacing: 0.1em; color: #123; text-decoration: underline; vertical-align: super",
      ),
    ).toEqual({
      fontFamily: "Noto Serif",
      fontSize: 20,
      fontWeight: "bold",
      fontStyle: "italic",
      fontVariant: "small-caps",
      lineHeight: 1.2,
      textAlign: "start",
      letterSpacing: 1.6,
      color: "#123",
      textDecoration: "underline",
      verticalAlign: "super",
    });
    expect(textStyleFromAttribute("line-height: normal; text-align: middle")).toEqual({});
    expect(textStyleFromAttribute("line-height: 32px").lineHeight).toBe(2);
  });

  it("reads image styles", () => {
    expect(
      imageStyleFromAttribute("width: 100px; height: auto; max-width: 50%; object-fit: scale-down; text-align: end"),
    ).toEqual({
      width: 100,
      objectFit: "scale-down",
      align: "end",
    });
    expect(imageStyleFromAttribute("text-align: justify; object-fit: stretch")).toEqual({});
  });
});
