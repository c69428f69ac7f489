// @vitest-environment jsdom
// Markup text to node records and back, queries and immutable edits.
import { describe, expect, it } from "vitest";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { createMarkupDocument, parseMarkup } from "./markup";
import type { MarkupNode } from "./model";

const adapter = new BrowserDOMAdapter();
const doc = (markup: string) => createMarkupDocument(parseMarkup(markup, adapter), adapter);

describe("parseMarkup", () => {
  it("wraps fragments, keeps inner white space and drops top-level white space", () => {
    expect(parseMarkup("\uFEFF<?xml version='1.0'?>some <b class='x'>bold</b>", adapter)).toEqual([
      { type: "text", text: "some " },
      { type: "b", attrs: { class: "x" }, children: [{ type: "text", text: "bold" }] },
    ]);
    expect(parseMarkup("<p>a</p>\n  \n<p> <i>b</i> </p>", adapter)).toEqual([
      { type: "p", children: [{ type: "text", text: "a" }] },
      {
        type: "p",
        children: [
          { type: "text", text: " " },
          { type: "i", children: [{ type: "text", text: "b" }] },
          { type: "text", text: " " },
        ],
      },
    ]);
  });

  it("parses a whole document as it stands, and skips its head", () => {
    const xhtml = `<?xml version="1.0" encoding="utf-8"?>
<HTML xmlns="http://www.w3.org/1999/xhtml"><head><title>T</title></head>
<body><h2 id="c1">Chapter</h2><!-- note --><p>Text<br/>more</p></body></HTML>`;
    expect(parseMarkup(xhtml, adapter)).toEqual([
      { type: "h2", attrs: { id: "c1" }, children: [{ type: "text", text: "Chapter" }] },
      {
        type: "p",
        children: [
          { type: "text", text: "Text" },
          { type: "br", children: [] },
          { type: "text", text: "more" },
        ],
      },
    ]);
  });
});

describe("MarkupDocument queries", () => {
  const d = doc(
    `<p class="note a" id="one">x<span class="note">y</span></p><div data-k="" data-v="v"><p id="two">z</p></div><img src="a.PNG"><img src="data:image/avif;base64,AA"><img>`,
  );

  it.each([
    ["p, .note", ["one", "span", "two"]],
    ["#two", ["two"]],
    ["[data-k]", []],
    ["[data-v='v'], [data-v=w]", ["div"]],
    ["[data-v]", ["div"]],
    ["P", []],
  ])("%s", (selector, expected) => {
    const ids = d.query(selector).map((n) => (n as { attrs?: Record<string, string> }).attrs?.["id"] ?? n.type);
    expect(ids).toEqual(expected);
  });

  it("yields its text and images", () => {
    expect(d.getText()).toBe("xyz");
    expect(d.getImages()).toEqual([
      { id: "img-0", type: "image", mimeType: "image/png", url: "a.PNG" },
      { id: "img-1", type: "image", mimeType: "image/avif", url: "data:image/avif;base64,AA" },
    ]);
  });
});

describe("MarkupDocument edits", () => {
  const base = doc("<p>a<b>b</b></p><p>c</p>");
  const extra: MarkupNode = { type: "em", children: [{ type: "text", text: "new" }] };

  it("returns edited copies and leaves the original alone", () => {
    const inserted = base.insertNode([0, 1], extra);
    expect(inserted.serialize()).toBe("<p>a<em>new</em><b>b</b></p><p>c</p>");
    expect(base.insertNode([], extra).serialize()).toBe("<p>a<b>b</b></p><p>c</p><em>new</em>");
    expect(base.removeNode([0, 1]).serialize()).toBe("<p>a</p><p>c</p>");
    expect(base.setNode([1], { class: "x" }).serialize()).toBe('<p>a<b>b</b></p><p class="x">c</p>');
    expect(base.replaceText([0, 1, 0], "B").serialize()).toBe("<p>a<b>B</b></p><p>c</p>");
    expect(base.serialize()).toBe("<p>a<b>b</b></p><p>c</p>");
    expect(base.nodes).toEqual(doc("<p>a<b>b</b></p><p>c</p>").nodes);
  });

  it.each([
    ["replaceText on an element", () => base.replaceText([0], "x")],
    ["insertNode through a text node", () => base.insertNode([0, 0, 0], extra)],
    ["insertNode under a missing parent", () => base.insertNode([7, 0], extra)],
    ["removeNode with an empty path", () => base.removeNode([])],
    ["removeNode of a missing node", () => base.removeNode([0, 9])],
    ["setNode on a missing node", () => base.setNode([5], { a: "b" })],
    ["setNode with an empty path", () => base.setNode([], { a: "b" })],
  ])("%s returns the same document", (_name, edit) => {
    expect(edit()).toBe(base);
  });
});

describe("serialising", () => {
  it("writes plain markup without a DOM-building adapter", () => {
    const plain = createMarkupDocument([
      { type: "br", children: [] },
      { type: "p", children: [] },
      { type: "a", attrs: { href: `x"&'y` }, children: [{ type: "text", text: "<&>" }] },
    ]);
    expect(plain.serialize()).toBe(`<br /><p></p><a href="x&quot;&amp;&#39;y">&lt;&amp;&gt;</a>`);
  });

  it("returns the body content when built through the adapter", () => {
    expect(doc("<p>x<br></p>").serialize()).toBe("<p>x<br /></p>");
    expect(createMarkupDocument([], adapter).serialize()).toBe("");
  });
});
