// @vitest-environment jsdom
// Block extraction from small XHTML and FB2-style snippets through the real markup path.
import { describe, expect, it } from "vitest";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { extractBlocks, extractSegments, listMarker } from "./blocks";
import { parseMarkup } from "./markup";
import type { Block, TextStyle } from "./model";
import { MAX_PICTURE_PIXELS, MAX_SECTION_PICTURE_PIXELS, notePicturePixels, refusedPictureUrl } from "./picture-bounds";
import { pngHeader } from "../parsers/image-fixture";

const adapter = new BrowserDOMAdapter();
const blocks = (markup: string, base: TextStyle = {}, coverImageSrcs?: string[]) =>
  extractBlocks(parseMarkup(markup, adapter), base, { coverImageSrcs });
const text = (b: Block) => b.segments.map((s) => s.text).join("");
const outline = (markup: string) => blocks(markup).map((b) => [b.type, b.id, text(b)]);

describe("block walker", () => {
  it("turns a chapter of XHTML into typed blocks with stable generated ids", () => {
    const markup = `<h1>Title</h1><p>One <b>bold</b></p><p>   </p><p><br/></p><hr/>
      <div><span>inline</span> only</div><section>loose text<p id="named">Named</p></section>
      <blockquote>Quote</blockquote><pre>\n  code\r\n  more\n\n</pre><script>x()</script><style>p{}</style>`;
    const expected = [
      ["chapter", "chapter-1", "Title"],
      ["paragraph", "paragraph-2", "One bold"],
      ["break", "break-3", ""],
      ["separator", "separator-4", ""],
      ["paragraph", "paragraph-5", "inline only"],
      ["paragraph", "paragraph-6", "loose text"],
      ["paragraph", "named", "Named"],
      ["blockquote", "blockquote-7", "Quote"],
      ["pre", "pre-8", "  code\n  more"],
    ];
    expect(outline(markup)).toEqual(expected);
    expect(outline(markup)).toEqual(expected);
  });

  it("takes a text block's id from a descendant anchor when the element has none", () => {
    const [block] = blocks(`<p class="c"><a name="n1"></a><a id="a1">x</a> y</p>`);
    expect(block!.id).toBe("n1");
    expect(block!.attrs).toEqual({ class: "c", name: "n1" });
    expect(blocks(`<p id="own"><a id="a1">x</a></p>`)[0]!.id).toBe("own");
  });

  it("keeps line feeds between runs and trims leading and trailing ones", () => {
    const [block] = blocks(`<p><br/>first<br/>second<br/></p>`);
    expect(block!.segments.map((s) => [s.text, s.source.nodeType])).toEqual([
      ["first", "text"],
      ["\n", "br"],
      ["second", "text"],
    ]);
  });

  it("folds white space and joins equal neighbours", () => {
    const [block] = blocks(`<p>a \t b<span>  c</span><b>d</b></p>`);
    expect(block!.segments.map((s) => s.text)).toEqual(["a b c", "d"]);
  });
});

describe("lists", () => {
  it.each([
    [`<ol start="0"><li>a</li><li>b</li></ol>`, ["1. a", "2. b"]],
    [`<ol start="5" type=" i "><li>a</li><li>b</li></ol>`, ["v. a", "vi. b"]],
    [`<ol type="A" start="26"><li>a</li><li>b</li></ol>`, ["Z. a", "AA. b"]],
    [`<ol type="a" start="x"><li>a</li></ol>`, ["a. a"]],
    [`<ul><li>a</li><p>not an item</p></ul>`, ["\u2022 a", "not an item"]],
  ])("%s", (markup, expected) => {
    expect(blocks(markup).map(text)).toEqual(expected);
  });

  it("numbers markers in every style", () => {
    expect([listMarker(27, "A"), listMarker(1994, "I"), listMarker(4, "i"), listMarker(3, "1")]).toEqual([
      "AA.",
      "MCMXCIV.",
      "iv.",
      "3.",
    ]);
  });

  it("walks direct nested lists one level deeper and drops lists nested in other elements", () => {
    const result = blocks(`<ul><li>top<ul><li>inner</li></ul></li><li>two<div><ul><li>lost</li></ul></div></li></ul>
      <dl><dt>term</dt><dd>definition</dd></dl>`);
    expect(result.map((b) => [b.type, b.depth, text(b)])).toEqual([
      ["listItem", 0, "\u2022 top"],
      ["listItem", 1, "\u2022 inner"],
      ["listItem", 0, "\u2022 two"],
      ["listItem", 0, "term"],
      ["paragraph", undefined, "definition"],
    ]);
    expect(result[0]!.segments[0]!.source.nodeType).toBe("marker");
  });
});

describe("styles", () => {
  it("gives each block type its default style and gaps", () => {
    const result = blocks(
      `<h1>c</h1><h2>h</h2><h6>h6</h6><p>p</p><blockquote>q</blockquote><pre>x</pre><ul><li>l</li></ul>`,
      {
        color: "#333",
      },
    );
    expect(
      result.map((b) => [b.type, b.style.fontSize, b.style.lineHeight, b.blockGapBefore, b.blockGapAfter]),
    ).toEqual([
      ["chapter", 1.55 * 16, 1.45, 1.2 * 16, 1.2 * 16],
      ["heading", (1.42 - 0.16) * 16, 1.45, 0.9 * 16, 0.6 * 16],
      ["heading", 1.08 * 16, 1.45, 0.9 * 16, 0.6 * 16],
      ["paragraph", 16, 1.6, 0, 0.75 * 16],
      ["blockquote", 16, 1.6, 8, 8],
      ["pre", 0.92 * 16, 1.55, 0.6 * 16, 0.6 * 16],
      ["listItem", 16, 1.6, 0, 0.35 * 16],
    ]);
    expect(result[4]!.style.color).toBe("#333");
    expect(result[5]!.style.fontFamily).toContain("monospace");
    // Only preformatted text names a face; the rest takes the reader's (the renderer's base text style).
    const faces = result.flatMap((b) => [b.style.fontFamily, ...b.segments.map((s) => s.style.fontFamily)]);
    expect(faces.filter((face) => face !== undefined && !face.includes("monospace"))).toEqual([]);
    const [named] = blocks(`<p style="font-family: Lantern">x</p>`);
    expect(named!.segments[0]!.style.fontFamily).toBe("Lantern");
  });

  it("scales defaults with the base font size and line height", () => {
    const [p] = blocks("<p>x</p>", { fontSize: 20, lineHeight: 2 });
    expect([p!.style.fontSize, p!.style.lineHeight, p!.blockGapAfter]).toEqual([20, 2, 15]);
  });

  it("styles inline runs from tags and style attributes", () => {
    const [h2, p] = blocks(
      `<h2>Head <code>c</code></h2><p style="text-align: right; line-height: 24px">` +
        `<strong>b</strong><em>i</em><sup>1</sup><u>u</u><del>d</del>` +
        `<span style="font-size: 1.5em; color: red; letter-spacing: 2px; line-height: normal">s</span>` +
        `<span style="font-size: 50%; text-align: justify">pct</span><i style="color: {">bad</i></p>`,
    );
    expect(h2!.segments.map((s) => [s.text, s.style.fontSize])).toEqual([
      ["Head ", (1.42 - 0.16) * 16],
      ["c", 14.72],
    ]);
    expect(p!.style).toMatchObject({ textAlign: "end", lineHeight: 1.5 });
    const byText = Object.fromEntries(p!.segments.map((s) => [s.text, s.style]));
    expect(byText["b"]).toMatchObject({ fontWeight: "700" });
    expect(byText["i"]).toMatchObject({ fontStyle: "italic" });
    expect(byText["1"]).toMatchObject({ fontSize: 12, verticalAlign: "super", lineHeight: 1.5 });
    expect(byText["u"]).toMatchObject({ textDecoration: "underline" });
    expect(byText["d"]).toMatchObject({ textDecoration: "line-through" });
    expect(byText["s"]).toMatchObject({ fontSize: 24, color: "red", letterSpacing: 2, lineHeight: 1.5 });
    expect(byText["pct"]).toMatchObject({ fontSize: 16, textAlign: "justify" });
    expect(byText["bad"]).toMatchObject({ fontStyle: "italic" });
  });
});

describe("notes", () => {
  const roleOf = (markup: string) =>
    blocks(`<p>${markup}</p>`)[0]!.segments.find((s) => s.text.includes("n"))?.source.attrs?.["data-narvok-role"];

  it.each([
    [`<a href="notes.xhtml#fn12">[12]</a>`, "noteref"],
    [`<a href="#note_3">（3）</a>`, "noteref"],
    [`<a href="#FN-7">\u00a07 </a>`, "noteref"],
    [`<a href="notes.xhtml#fn12">12a</a>`, undefined],
    [`<a href="#chapter2">2</a>`, undefined],
    [`<a href="fn12">12</a>`, undefined],
    [`<a class="noteref" href="x.html">see</a>`, "noteref"],
  ])("%s", (anchor, role) => {
    const segment = blocks(`<p>text ${anchor}</p>`)[0]!.segments.find((s) => s.source.attrs?.["href"]);
    expect(segment?.source.attrs?.["data-narvok-role"]).toBe(role);
  });

  it("drops footnote bodies from the flow and only marks note-like elements", () => {
    const result = blocks(
      `<p>Body</p><aside epub:type="footnote"><p>dropped</p></aside><aside role="doc-footnote">kept</aside>` +
        `<div class="note" id="en_4">also kept</div><div class="note">[5] bracketed</div><div class="note">plain</div>`,
    );
    expect(result.map((b) => [text(b), b.attrs?.["data-narvok-role"]])).toEqual([
      ["Body", undefined],
      ["kept", "footnote"],
      ["also kept", "footnote"],
      ["[5] bracketed", "footnote"],
      ["plain", undefined],
    ]);
    expect(roleOf("n")).toBeUndefined();
  });

  it("keeps a noteref image inline as one atomic object", () => {
    const [block] = blocks(
      `<p>word<img class="epub-footnote1" src="note.png" alt=" the\n note "/><img class="noteref" src="n.png" width="20"/></p>`,
    );
    expect(block!.segments.map((s) => [s.text, s.break, s.extraWidth])).toEqual([
      ["word", undefined, undefined],
      ["\uFFFC", "never", 10],
      ["\uFFFC", "never", 20],
    ]);
    expect(block!.segments[1]!.source).toMatchObject({
      nodeType: "img",
      attrs: {
        "data-narvok-role": "noteref",
        "data-narvok-footnote-content": "the note",
        "data-narvok-inline-image-width": "10",
        "data-narvok-inline-image-height": "10",
      },
    });
    expect(block!.segments[2]!.source.attrs?.["data-narvok-inline-image-height"]).toBe("20");
  });
});

describe("images", () => {
  it("emits image blocks after their paragraph with sizes, roles and cover detection", () => {
    const result = blocks(
      `<p>caption<img id="pic" src="images/a%20b.png?v=1" width="300" height="150px" alt="A" class="wide"/></p>` +
        `<img src="./Images/Cover.JPG" style="max-width: 80%; max-height: 40em; object-fit: cover; margin-left: auto"/>` +
        `<img epub:type="cover" data-narvok-original-src="orig.jpg" src="blob:1"/><img src="bad%zz.png"/>` +
        `<svg><image href="vector.png"></image></svg><img alt="no source"/>`,
      {},
      ["images/a b.png", "images/cover.jpg", "BAD%ZZ.PNG"],
    );
    expect(result.map((b) => [b.type, b.id, b.image?.isCover, b.blockGapBefore])).toEqual([
      ["paragraph", "paragraph-1", undefined, 0],
      ["image", "pic", true, 0],
      ["image", "image-2", true, 0],
      ["image", "image-3", true, 0],
      ["image", "image-4", true, 0],
      ["image", "image-5", false, 12],
    ]);
    expect(result[1]!.image).toEqual({
      src: "images/a%20b.png?v=1",
      originalSrc: "images/a%20b.png?v=1",
      alt: "A",
      width: 300,
      height: 150,
      aspectRatio: 2,
      isCover: true,
      role: "wide",
      style: {},
    });
    expect(result[2]!.image!.style).toEqual({ maxHeight: 640, objectFit: "cover", align: "center" });
    expect(result[3]!.image).toMatchObject({ src: "blob:1", originalSrc: "orig.jpg", role: "cover" });
    expect(result[5]!.image!.src).toBe("vector.png");
  });

  it("gives no image blocks for images inside list items, headings and preformatted text", () => {
    expect(
      blocks(`<ul><li>a<img src="x.png"/></li></ul><h2>h<img src="y.png"/></h2><pre>p<img src="z.png"/></pre>`).map(
        (b) => b.type,
      ),
    ).toEqual(["listItem", "heading", "pre"]);
  });
});

describe("tables", () => {
  it("gives one block per row with the gaps only on the outer rows", () => {
    const result = blocks(
      `<table id="t" class="grid"><tr><th>H1</th><th>H2</th></tr><tr><td>a</td><td>b</td></tr><tr><td>c</td><td><img src="in.png"/>d</td></tr></table>`,
    );
    expect(
      result.map((b) => [b.type, b.id, b.blockGapBefore, b.blockGapAfter, b.attrs?.["data-narvok-table-row"]]),
    ).toEqual([
      ["table", "t", 8, 0, "0"],
      ["table", "t-row-2", 0, 0, "1"],
      ["table", "t-row-3", 0, 8, "2"],
      ["image", "image-1", 12, 12, undefined],
    ]);
    expect(result[1]!.table).toMatchObject({ rowIndex: 1, rowCount: 3, columnCount: 2 });
    expect(result[1]!.table!.rows).toEqual([
      {
        cells: [
          { text: "a", header: false },
          { text: "b", header: false },
        ],
      },
    ]);
    expect(result[0]!.style).toMatchObject({ fontSize: 12.8, lineHeight: 1.25 });
    expect(blocks(`<table><tr><td> </td></tr></table><p>after</p>`).map((b) => b.id)).toEqual(["paragraph-1"]);
  });
});

describe("extractSegments", () => {
  it("gives the segments of all blocks in order", () => {
    expect(extractSegments(parseMarkup("<h2>a</h2><p>b<br/>c</p>", adapter)).map((s) => s.text)).toEqual([
      "a",
      "b",
      "\n",
      "c",
    ]);
  });
});

describe("a section's pictures", () => {
  it("are bounded together: past the section's total each further picture is ours", () => {
    const url = (side: number) => `data:image/png;base64,${btoa(String.fromCharCode(...pngHeader(side, side)))}`;
    // Sixteen distinct pictures each near the bound, declared 10 x 10, the first named again at the end; then two
    // pictures a parser made (one a photograph, one small).
    notePicturePixels("blob:engine/photo", 6000 * 4000);
    notePicturePixels("blob:engine/small", 300 * 200);
    const names = [
      ...Array.from({ length: 16 }, (_, i) => url(8000 - i)),
      url(8000),
      "blob:engine/photo",
      "blob:engine/small",
    ];
    const shown = blocks(names.map((src) => `<p><img src="${src}" width="10" height="10"/></p>`).join(""))
      .map((block) => block.image?.src)
      .filter((src) => src !== undefined);
    const fit = Math.floor(MAX_SECTION_PICTURE_PIXELS / MAX_PICTURE_PIXELS);
    const expected = names.map((src, i) =>
      i < fit || i === 16 || src === "blob:engine/small" ? src : refusedPictureUrl(),
    );
    expect(shown).toEqual(expected);
    // Each section has a total of its own.
    expect(blocks(`<p><img src="${url(8100)}"/></p>`)[0]!.image?.src).toBe(url(8100));
  });
});
