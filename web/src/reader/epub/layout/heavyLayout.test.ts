// Tests of how a heavy section is kept out of the layout and of the deep wrappers laid out as their content: which
// wrappers are taken (deep enough, drawing nothing of their own) and that the document comes back to the layout.
import { describe, expect, it } from "vitest";
import {
  DEEP_NESTING,
  drawsNothingOfItsOwn,
  FLAT_ATTRIBUTE,
  flattenDeepNests,
  HELD_ATTRIBUTE,
  holdOutOfLayout,
  releaseLayout,
} from "./heavyLayout";

const computed = (values: Record<string, string>) =>
  ({ getPropertyValue: (name: string) => values[name] ?? (name === "display" ? "block" : "") }) as CSSStyleDeclaration;

describe("drawsNothingOfItsOwn", () => {
  it.each([
    [{}, true],
    [
      { "margin-top": "0px", width: "auto", "max-width": "none", opacity: "1", "background-color": "rgba(0, 0, 0, 0)" },
      true,
    ],
    [{ display: "flex" }, false],
    [{ display: "inline" }, false],
    [{ "margin-left": "16px" }, false],
    [{ "padding-bottom": "1em" }, false],
    [{ "border-top-width": "1px" }, false],
    [{ width: "50%" }, false],
    [{ "max-height": "300px" }, false],
    [{ "background-color": "rgb(250, 240, 200)" }, false],
    [{ "background-image": "url(a.png)" }, false],
    [{ position: "relative" }, false],
    [{ float: "left" }, false],
    [{ "break-before": "page" }, false],
    [{ "column-count": "2" }, false],
    [{ transform: "rotate(1deg)" }, false],
    [{ opacity: "0.5" }, false],
  ])("%j draws nothing: %s", (values, nothing) => {
    expect(drawsNothingOfItsOwn(computed(values))).toBe(nothing);
  });
});

describe("flattenDeepNests", () => {
  it("takes the wrappers deeper than the bound that draw nothing, never a leaf, an edged one or a shallow one", () => {
    const depth = DEEP_NESTING + 8;
    // A frame's document, as a section's is: its styles are computed in its own window.
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const doc = frame.contentDocument!;
    doc.documentElement.innerHTML = (
      "<head><style>.edged { margin-top: 2em }</style></head><body>" +
      Array.from({ length: depth }, (_, i) => `<div id="d${i}"${i === depth - 3 ? ' class="edged"' : ""}>`).join("") +
      "<p id='leaf'>text</p>" +
      "</div>".repeat(depth) +
      "</body>"
    ).replace(/^<html>/, "");
    holdOutOfLayout(doc);
    const taken = flattenDeepNests(doc);
    const flat = [...doc.querySelectorAll(`[${FLAT_ATTRIBUTE}]`)].map((element) => element.id);
    const expected = Array.from({ length: depth }, (_, i) => i)
      .filter((i) => i + 1 > DEEP_NESTING && i !== depth - 3) // d0 stands one below the body
      .map((i) => `d${i}`);
    expect([taken, flat]).toEqual([expected.length, expected]);
    expect(doc.documentElement.hasAttribute(HELD_ATTRIBUTE)).toBe(true);
    releaseLayout(doc);
    expect(doc.documentElement.hasAttribute(HELD_ATTRIBUTE)).toBe(false);
    // One sheet holds both rules, however often a frame is held.
    holdOutOfLayout(doc);
    expect(doc.querySelectorAll("style").length).toBe(2);
  });
});
