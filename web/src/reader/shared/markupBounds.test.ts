// Counting a section's elements and text on its markup: what counts as an element, what as one character of text.
import { describe, expect, it } from "vitest";
import { markupWithinBounds } from "./markupBounds";

/** The smallest bounds the markup stays within, found by asking for one less of each. */
function measured(markup: string): { elements: number; textChars: number } {
  const least = (within: (n: number) => boolean) => {
    let n = 0;
    while (!within(n)) n++;
    return n;
  };
  return {
    elements: least((n) => markupWithinBounds(markup, { elements: n, textChars: 1e9 })),
    textChars: least((n) => markupWithinBounds(markup, { elements: 1e9, textChars: n })),
  };
}

describe("markupWithinBounds", () => {
  it.each([
    ["start tags, not end tags", "<p>a</p><p>b</p>", 2, 2],
    ["empty-element tags", "<br/><img src='x'/>", 2, 0],
    ["a '>' inside an attribute value", '<p title="a > b">c</p>', 1, 1],
    ["white space runs as one", "<p>a  \n\t  b</p>", 1, 3],
    ["references as one character", "<p>&nbsp;&#160;&amp;</p>", 1, 3],
    ["an ampersand that starts no reference", "<p>a & b</p>", 1, 5],
    ["comments and processing instructions not at all", "<?xml version='1.0'?><!-- <p>x</p> --><p>y</p>", 1, 1],
    ["CDATA as text", "<p><![CDATA[<b>x</b>]]></p>", 1, 8],
    ["the DOCTYPE not at all", '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>', 1, 0],
  ])("counts %s", (_what, markup, elements, textChars) => {
    expect(measured(markup)).toEqual({ elements, textChars });
  });

  it("stops at the first bound passed", () => {
    expect(markupWithinBounds("<p>a</p>".repeat(11), { elements: 10, textChars: 100 })).toBe(false);
    expect(markupWithinBounds("<p>a</p>".repeat(10), { elements: 10, textChars: 100 })).toBe(true);
    expect(markupWithinBounds(`<p>${"x".repeat(101)}</p>`, { elements: 10, textChars: 100 })).toBe(false);
  });
});
