// Counting a section's elements and text on its markup: what counts as an element, what as one character of text.
import { describe, expect, it } from "vitest";
import { markupWithinBounds } from "./markupBounds";
import { sectionSheets } from "./markupTags";
import { keepingRulesOf, WhiteSpaceRules } from "./whiteSpaceRules";

/** The smallest bounds the markup stays within (under the rules of `css`), found by asking for one less of each. */
function measured(markup: string, css = ""): { elements: number; textChars: number } {
  const rules = new WhiteSpaceRules(keepingRulesOf(css));
  const least = (within: (n: number) => boolean) => {
    let n = 0;
    while (!within(n)) n++;
    return n;
  };
  return {
    elements: least((n) => markupWithinBounds(markup, { elements: n, textChars: 1e9 }, rules)),
    textChars: least((n) => markupWithinBounds(markup, { elements: 1e9, textChars: n }, rules)),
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

  // What layout makes of white space where it is kept: each space a character, each line break a line of its own
  // (counted as a block, as a <br> is), by the element's name or style attribute and inherited by what it holds.
  it.each([
    ["a <pre>, spaces and breaks kept", "<pre>a  \n b</pre>", 2, 6],
    ["a <pre> closed: white space after it collapses again", "<pre>\n</pre><p>\n\n</p>", 3, 2],
    ["pre-line: breaks kept, spaces around them collapse", '<p style="white-space: pre-line">a  \n  b</p>', 2, 4],
    ["pre-wrap", "<p style='white-space:pre-wrap'>a  \n b</p>", 2, 6],
    ["break-spaces, inherited by a child", '<div style="white-space:break-spaces"><p>a\n</p></div>', 3, 2],
    ["the longhand white-space-collapse", '<p style="white-space-collapse: preserve-breaks">\n\n</p>', 3, 2],
    ["nowrap: nothing kept", '<p style="white-space: nowrap">a  \n\n b</p>', 1, 3],
    ["line breaks written as references", "<pre>&#10;&#xA;&NewLine;</pre>", 4, 3],
    ["line breaks in CDATA", "<pre><![CDATA[a\nb]]></pre>", 2, 3],
    ["CR LF as one line break", "<pre>a\r\nb</pre>", 2, 4],
    ["a prefixed or upper-case name", '<h:PRE xmlns:h="x">\n\n</h:PRE>', 3, 2],
    ["everything after a <plaintext>, which never closes, as text", "<plaintext></plaintext><p>\n\n</p>", 3, 21],
    ["a <plaintext/>, which HTML opens all the same", "<plaintext/><p\n\n>", 3, 5],
    ["a <br> and an empty <pre/> as one element each", "<br/><pre/>\n\n", 2, 1],
  ])("counts kept white space: %s", (_what, markup, elements, textChars) => {
    expect(measured(markup)).toEqual({ elements, textChars });
  });

  // A sheet's rule reaches every element its selector's last compound names (the rest of the selector unweighed).
  it.each([
    ["a class", ".poem { white-space: pre-wrap }", '<p class="x poem">a\n\nb</p>', 3, 4],
    ["an id, inside a media rule", "@media print { div > #v { white-space: pre } }", '<p id="v">\n\n</p>', 3, 2],
    ["a type with a pseudo-class", "p:hover { white-space: pre-line }", "<p>\n\n</p>", 3, 2],
    ["every element", "* { white-space: pre }", "<div><p>\n</p></div>", 3, 1],
    ["an escaped property name", "p { whi\\74 e-space: pre }", "<p>\n\n</p>", 3, 2],
    ["a value through a variable", "p { white-space: var(--w) }", "<p>\n\n</p>", 3, 2],
    ["a rule of another class: nothing kept", ".other { white-space: pre }", '<p class="poem">\n\n</p>', 1, 1],
    ["a collapsing value: nothing kept", "p { white-space: normal }", "<p>\n\n</p>", 1, 1],
  ])("counts white space kept by a sheet's rule for %s", (_what, css, markup, elements, textChars) => {
    expect(measured(markup, css)).toEqual({ elements, textChars });
  });

  it("finds the sheets a section names, linked and inline, prefixed or in any case", () => {
    const markup =
      '<head><link rel="stylesheet" href="../css/a.css"/><LINK REL="alternate stylesheet" HREF="b&amp;c.css">' +
      '<link rel="icon" href="i.png"/><style>p &gt; b { white-space: pre }</style>' +
      '<h:style xmlns:h="x"><![CDATA[.x{white-space:pre}]]></h:style></head><body><p>x</p></body>';
    expect(sectionSheets(markup)).toEqual({
      linked: ["../css/a.css", "b&c.css"],
      styles: ["p > b { white-space: pre }", ".x{white-space:pre}"],
    });
  });

  it("stops at the first bound passed", () => {
    expect(markupWithinBounds("<p>a</p>".repeat(11), { elements: 10, textChars: 100 })).toBe(false);
    expect(markupWithinBounds("<p>a</p>".repeat(10), { elements: 10, textChars: 100 })).toBe(true);
    expect(markupWithinBounds(`<p>${"x".repeat(101)}</p>`, { elements: 10, textChars: 100 })).toBe(false);
  });
});
