// Counting a section's elements and text on its markup: what counts as an element, what as one character of text.
import { describe, expect, it } from "vitest";
import { markupWithinBounds } from "./markupBounds";
import { sectionSheets } from "./markupTags";
import { GeneratedContent } from "./generatedContent";
import { sheetRulesOf, WhiteSpaceRules } from "./whiteSpaceRules";

/**
 * The smallest bounds the markup stays within (under the rules of `css`, read as HTML when `html`), found by asking
 * for one less of each.
 */
function measured(markup: string, css = "", html = false): { elements: number; textChars: number } {
  const sheet = sheetRulesOf(css);
  const rules = new WhiteSpaceRules(sheet.keeping);
  const reading = { html, generated: new GeneratedContent(sheet.generating) };
  const least = (within: (n: number) => boolean) => {
    let n = 0;
    while (!within(n)) n++;
    return n;
  };
  return {
    elements: least((n) => markupWithinBounds(markup, { elements: n, textChars: 1e9 }, rules, reading)),
    textChars: least((n) => markupWithinBounds(markup, { elements: 1e9, textChars: n }, rules, reading)),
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
    ["a <plaintext>, which XHTML closes", "<plaintext>\n</plaintext><p>\n\n</p>", 3, 2],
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

  it('keeps every space of an element under xml:space="preserve" (an SVG text lays each one out)', () => {
    const svg = '<svg><text xml:space="preserve">a    b\n</text><text>a    b</text></svg>';
    expect(measured(svg)).toEqual({ elements: 3, textChars: 7 + 3 });
  });

  // An HTML section is parsed by HTML's rules, where these read otherwise than as XML: each row is what the frame's
  // parser makes of it (a kept line break is a block and a character).
  it.each([
    ["an empty-element <pre/>, which opens a <pre>", "<pre/>\n\n<p>x</p>", 4, 3],
    ["everything after a <plaintext>, which never closes, as text", "<plaintext></plaintext><p>\n\n</p>", 3, 21],
    ["a <plaintext/>, which opens all the same", "<plaintext/><p\n\n>", 3, 5],
    ["a self-closing tag of SVG, which closes", "<svg><text/>\n\n</svg>", 2, 1],
    ["CDATA outside SVG: a comment to its first '>'", "<p><![CDATA[><pre>]]>\n\n</p>", 4, 5],
    ["CDATA inside SVG: text", "<svg><text><![CDATA[><pre>]]>\n\n</text></svg>", 2, 7],
    ["an instruction: a comment to its first '>'", "<p><?x ><pre>?>\n\n</p>", 4, 4],
    ["a comment that ends at once", "<!--><pre>-->\n\n", 3, 5],
    ["an end tag before no letter: a comment", "</ ><pre>\n", 2, 1],
    ["a '<' before no letter: text", "<pre>< \n b</pre>", 2, 5],
    ["the raw text of an <xmp>, kept, its tags text", "<xmp><b>\n</b></xmp>", 2, 8],
    ["a prefixed xmp: an element of its own, holding markup", "<x:xmp><b>\n</b></x:xmp>", 3, 1],
    ["a breakout tag ending SVG content", "<svg><p/>\n</svg><pre>\n</pre>", 4, 2],
    ["an end tag that does not reach past a table cell", "<pre><table><td></pre></table>\n\n", 5, 2],
    ["an end tag of a table part, which does", "<table><td><pre></table>\n\n", 3, 1],
    ["a slash closing an unquoted value, not the tag", "<svg><text xml:space=preserve x=a/>  b</svg>", 2, 3],
  ])("reads an HTML section's %s", (_what, markup, elements, textChars) => {
    expect(measured(markup, "", true)).toEqual({ elements, textChars });
  });

  // Text a sheet generates for every element its rule reaches, where white space keeps its line breaks or not.
  it.each([
    ["a string with line breaks, kept", 'p::before { content: "\\A\\A"; white-space: pre }', "<p>x</p><p>y</p>", 6, 6],
    ["a string with line breaks, collapsed", 'p::before { content: "\\A\\A" }', "<p>x</p>", 1, 3],
    [
      "an attribute's value, kept",
      ".t::after { content: attr(title); white-space: pre-line }",
      '<p class="t" title="a&#10;b">x</p>',
      2,
      4,
    ],
    ["escapes and a string of another quote", "h1::before { content: '\\4E00  ' \"x\" }", "<h1>t</h1>", 1, 4],
    ["a counter and a picture", "li::marker { content: counter(item) url(a.png) }", "<li>t</li>", 2, 17],
    ["an empty-element tag too", 'br::after, p::after { content: "ab" }', "<p/><br/>", 2, 4],
    ["no rule reaching the element", '.other::before { content: "abc" }', '<p class="x">t</p>', 1, 1],
  ])("counts generated text: %s", (_what, css, markup, elements, textChars) => {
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
