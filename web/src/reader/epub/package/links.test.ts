// @vitest-environment node
// Links to a book's resources swapped whole: names that end in another resource's name, links from folders above
// and beside, quoting forms of sheets and markup, fragments, and links that name no resource of the book.
import { describe, expect, it } from "vitest";
import { linkedResources, substituteLinks, type ResourceTable } from "./links";

const URLS = ["images/4.jpg", "images/14.jpg", "css/bg.png", "css/topbg.png", "images/a%20b.png", "fonts/f.woff"];

function table(made: (string | undefined)[] = URLS.map((_, i) => `blob:${i}`)): ResourceTable {
  return { urls: URLS, replacementUrls: made, settings: { resolver: (href) => `/OPS/${href}` } };
}

describe("links swapped whole", () => {
  it.each([
    ["markup", '<img src="../images/14.jpg"/><img src="../images/4.jpg"/>', '<img src="blob:1"/><img src="blob:0"/>'],
    ["markup", "<image xlink:href='../images/14.jpg#x'/>", '<image xlink:href="blob:1#x"/>'],
    [
      "markup",
      '<p style="background: url(&quot;../css/topbg.png&quot;)">',
      '<p style="background: url(&quot;blob:3&quot;)">',
    ],
    ["markup", "<style>p { background: url(../css/bg.png) }</style>", '<style>p { background: url("blob:2") }</style>'],
    [
      "markup",
      '<img src="../images/a b.png"/><img src="../images/a%20b.png"/>',
      '<img src="blob:4"/><img src="blob:4"/>',
    ],
    // Text that looks like a link, and links the book has no resource for, stay.
    ["markup", "<p>see images/4.jpg and url(../css/bg.png)</p>", "<p>see images/4.jpg and url(../css/bg.png)</p>"],
    [
      "markup",
      '<a href="http://x/images/4.jpg">x</a><img src="../images/104.jpg"/>',
      '<a href="http://x/images/4.jpg">x</a><img src="../images/104.jpg"/>',
    ],
    [
      "css",
      "div { background: url(topbg.png) } p { background: url('bg.png') }",
      'div { background: url("blob:3") } p { background: url("blob:2") }',
    ],
    [
      "css",
      '@import "bg.png"; @font-face { src: url( "../fonts/f.woff" ) }',
      '@import "blob:2"; @font-face { src: url("blob:5") }',
    ],
    ["css", "p { background: url(/OPS/css/topbg.png) }", 'p { background: url("blob:3") }'],
  ] as const)("in %s: %s", (kind, text, wanted) => {
    const base = kind === "css" ? "/OPS/css/book.css" : "/OPS/text/c.xhtml";
    expect(substituteLinks(table(), text, base, kind)).toBe(wanted);
  });

  it("leaves a link whose resource has no URL yet, and lists only the resources named whole", () => {
    const made = URLS.map((_, i) => (i === 1 ? undefined : `blob:${i}`));
    expect(substituteLinks(table(made), '<img src="../images/14.jpg"/>', "/OPS/text/c.xhtml", "markup")).toBe(
      '<img src="../images/14.jpg"/>',
    );
    const sheet = "div { background: url(topbg.png) } p { background: url(../images/14.jpg) }";
    expect(linkedResources(table(), sheet, "/OPS/css/book.css", "css").sort()).toEqual([1, 3]);
  });
});
