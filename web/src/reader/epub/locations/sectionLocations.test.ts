// The off-thread count against epub.js's own count of the parsed document: the same CFIs for markup of every shape
// the pass reads, and no answer (the page reads the section itself) for markup it must not guess at.
import { describe, expect, it } from "vitest";
import { generateLocations, type TextRange } from "./locations";
import { sectionLocations } from "./sectionLocations";
import { resolveInternalSubset } from "../package/xmlSubset";

type CfiClass = new (from: unknown, base: string) => { toString(): string };

/** The page's own count of the parsed document, with epub.js's CFIs. */
async function epubJsCount(markup: string, base: string, chars: number): Promise<string[]> {
  const { EpubCFI } = (await import("epubjs")) as unknown as { EpubCFI: CfiClass };
  const doc = new DOMParser().parseFromString(resolveInternalSubset(markup)!, "application/xhtml+xml");
  expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
  const section = { cfiBase: base, load: async () => doc.documentElement, unload: () => undefined };
  const cfiOfRange = (range: TextRange, at: string) => new EpubCFI(range, at).toString();
  return generateLocations({ sections: [section], cfiOfRange }, chars);
}

const XHTML = 'xmlns="http://www.w3.org/1999/xhtml"';
const page = (body: string, head = "<title>t</title>", prolog = '<?xml version="1.0" encoding="UTF-8"?>\n') =>
  `${prolog}<html ${XHTML}>\n<head>${head}</head>\n${body}\n</html>\n`;
const words = (n: number) => "lorem ipsum dolor sit amet ".repeat(n);

// Each a section the pass must count exactly as the parsed document counts, at spacings of 7 and 40.
const SAME: [string, string][] = [
  [
    "plain paragraphs and blank text between blocks",
    page(`<body>\n  <p>${words(3)}</p>\n\n  <p>${words(5)}</p>\n</body>`),
  ],
  [
    "nested inline markup and ids",
    page(
      `<body id="b"><div id="c1"><p>${words(1)}<em>very <b id="x">bold</b></em> tail</p><p>${words(2)}</p></div></body>`,
    ),
  ],
  [
    "ids with odd characters, normalised white space in them",
    page(`<body><p id="a[1]^b,c;d=e">${words(2)}</p><p id="tab\there&#10;nl &amp; &lt;q&gt;">${words(2)}</p></body>`),
  ],
  [
    "entities and character references, an astral one too",
    page(
      `<body><p>caf&#233; &amp; cr&#xE8;me &lt;tag&gt; &quot;q&quot; &apos;a&apos; &#x1F600; x</p><p>${words(2)}</p></body>`,
    ),
  ],
  [
    "entities the DOCTYPE declares",
    `<?xml version="1.0"?><!DOCTYPE html [<!ENTITY nbsp "&#160;"><!ENTITY book "The Long Book">]><html ${XHTML}><head/><body><p>&book;&nbsp;${words(2)}&book;</p></body></html>`,
  ],
  [
    "comments and processing instructions splitting text, a CDATA section in the head",
    page(
      `<body><p>one four<!-- c --> five<?pi data?> six</p><p>${words(2)}</p></body>`,
      "<title><![CDATA[two <b>not</b> three]]></title>",
    ),
  ],
  ["self-closing tags", page(`<body><p>a<br/>b<br />c<img src="x.png" alt=""/>${words(2)}</p><hr/></body>`)],
  [
    "namespaces: SVG, MathML and an epub:type",
    `<html ${XHTML} xmlns:epub="http://www.idpf.org/2007/ops"><head/><body><section epub:type="chapter"><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><text>svg words</text><a xlink:href="#x"><text>linked</text></a></svg><m:math xmlns:m="http://www.w3.org/1998/Math/MathML"><m:mi>x</m:mi></m:math><p xml:lang="en">${words(3)}</p></section></body></html>`,
  ],
  ["a section without a body", page("", "<title>only a title</title>")],
  ["an empty body", page("<body/>")],
  ["text straight in the body, no blocks", page(`<body>${words(4)}</body>`)],
  [
    "CR LF and CR line ends",
    page(`<body><p>line one\r\nline two\rline three ${words(2)}</p>\r\n</body>`).replace(/\n/g, "\r\n"),
  ],
  ["a byte order mark and no declaration", `\uFEFF<html ${XHTML}><head/><body><p>${words(2)}</p></body></html>`],
  [
    "a DOCTYPE with a public id and no entities",
    `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n<html ${XHTML}><head><title>t</title><link rel="stylesheet" href="s.css"/><style>p{}</style></head><body><p>${words(2)}</p></body></html>`,
  ],
  [
    "white space only text of every kind, a no-break space counting as blank",
    page(`<body><p>  </p><p>\u00A0</p><p>\u3000x\u3000</p><p>${words(1)}</p></body>`),
  ],
  [
    "text before the head and after the body",
    page(`<body><p>${words(2)}</p></body>\n  after`).replace("<head>", "before<head>"),
  ],
];

describe("sectionLocations", () => {
  it.each(SAME)("counts as epub.js does: %s", async (_name, markup) => {
    for (const chars of [7, 40]) {
      const base = "/6/4[chap&1]";
      expect(sectionLocations(markup, chars, base)).toEqual(await epubJsCount(markup, base, chars));
    }
  });

  it("counts a long section of many nodes as epub.js does", async () => {
    const body = Array.from({ length: 400 }, (_, i) => `<p id="p${i}">${words(i % 9)}<span>${i}</span></p>\n`).join("");
    const markup = page(`<body><div>${body}</div></body>`);
    const made = sectionLocations(markup, 1024, "/6/8[c]");
    expect(made!.length).toBeGreaterThan(20);
    expect(made).toEqual(await epubJsCount(markup, "/6/8[c]", 1024));
  });

  // Markup the page reads otherwise than as a well-formed document, or reshapes before it counts.
  it.each([
    ["an unclosed element", page("<body><p>text</body>")],
    ["a mismatched end tag", page("<body><p>text</div></body>")],
    ["an undeclared entity", page("<body><p>a&nbsp;b</p></body>")],
    ["a bare ampersand", page("<body><p>a & b</p></body>")],
    ["an unquoted attribute", page("<body><p id=a>x</p></body>")],
    ["a repeated attribute", page('<body><p id="a" id="b">x</p></body>')],
    ["an undeclared prefix", page("<body><x:p>x</x:p></body>")],
    ["a double hyphen in a comment", page("<body><!-- a -- b --><p>x</p></body>")],
    ["text after the root", `${page("<body><p>x</p></body>")}tail`],
    ["a control character", page("<body><p>a\u0001b</p></body>")],
    ["a name outside ASCII", page("<body><pé>x</pé></body>")],
    ["a declaration not at the start", ` ${page("<body><p>x</p></body>")}`],
    [
      "another encoding declared",
      page("<body><p>x</p></body>", undefined, '<?xml version="1.0" encoding="ISO-8859-1"?>'),
    ],
    ["a style sheet in the body", page("<body><style>p{}</style><p>x</p></body>")],
    ["a linked sheet in the body", page('<body><link rel="stylesheet" href="a.css"/><p>x</p></body>')],
    ["a meta element in the body", page('<body><meta http-equiv="refresh" content="0"/><p>x</p></body>')],
    ["no head to write into", `<html ${XHTML}><body><p>x</p></body></html>`],
    ["a second head", page("<body><head/><p>x</p></body>")],
    ["an element the page takes for a parse error", page("<body><parsererror>x</parsererror></body>")],
    ["an empty CDATA section", page("<body><p>a<![CDATA[]]>b</p></body>")],
    ["a CDATA section in the body, shown as the text it holds", page("<body><p>a<![CDATA[<b>]]>b</p></body>")],
    ["elements past the parser's default depth", page(`<body>${"<i>".repeat(300)}x${"</i>".repeat(300)}</body>`)],
    [
      "a public id of characters XML does not allow there",
      page("<body><p>x</p></body>", undefined, '<!DOCTYPE html PUBLIC "-//W3C//DTD {XHTML}//EN" "x.dtd">'),
    ],
    ["a section past the element bound", page(`<body>${"<i>a</i>".repeat(50_001)}</body>`)],
  ])("leaves to the page %s", (_name, markup) => {
    expect(sectionLocations(markup, 40, "/6/2")).toBeUndefined();
  });
});

// HTML's named entities as the web view reads them under an XHTML DOCTYPE (found by parsing sections in it): each
// name's code points as characters of the text around it; in an attribute a tab or line feed of the value is a
// space. The test's DOM parser knows no such entity, so the page's count is taken of the markup with each written
// as character references instead.
const READ_AS: Record<string, number[]> = {
  nbsp: [0xa0],
  mdash: [0x2014],
  rsquo: [0x2019],
  ldquo: [0x201c],
  rdquo: [0x201d],
  hellip: [0x2026],
  eacute: [0xe9],
  copy: [0xa9],
  emsp: [0x2003],
  thinsp: [0x2009],
  ZeroWidthSpace: [0x200b],
  NotEqualTilde: [0x2242, 0x338],
  fjlig: [0x66, 0x6a],
  Afr: [0x1d504],
  Tab: [0x9],
  NewLine: [0xa],
};
const asCharacterReferences = (markup: string) =>
  markup.replace(/&([A-Za-z0-9]+);/g, (whole, name: string) =>
    READ_AS[name] ? READ_AS[name].map((code) => `&#x${code.toString(16)};`).join("") : whole,
  );

const DOCTYPE_11 = '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">';
const epub2 = (body: string, doctype = DOCTYPE_11, head = "<title>t</title>") =>
  page(body, head, `<?xml version="1.0" encoding="utf-8"?>\n${doctype}\n`);
const ENTITY_WORDS = "caf&eacute; &mdash; it&rsquo;s &ldquo;so&rdquo;&hellip; ";

describe("sectionLocations with HTML's named entities", () => {
  it.each([
    ["in running text", epub2(`<body><p>${ENTITY_WORDS.repeat(6)}</p><p>${words(3)}&copy;</p></body>`)],
    [
      "of two code points and of one astral one, with locations falling inside them",
      epub2(`<body><p>a&NotEqualTilde;b&fjlig;c&Afr;d ${"x&NotEqualTilde;&Afr;".repeat(20)}</p></body>`),
    ],
    [
      "in attributes, in an id among them",
      epub2(`<body><p title="a&nbsp;b" id="n&eacute;e&NotEqualTilde;">${words(3)}</p><p>${words(2)}</p></body>`),
    ],
    [
      "inside id-bearing elements and next to markup",
      epub2(
        `<body><div id="d"><p id="p1">&nbsp;<span id="s">&mdash;${words(1)}&mdash;</span>&rsquo;</p><p id="p2">${ENTITY_WORDS.repeat(3)}</p></div></body>`,
      ),
    ],
    [
      "next to white space: blank texts of spaces and no-break spaces, a zero-width space that is not blank",
      epub2(
        `<body><p> &nbsp; </p><p>&emsp;&thinsp;&Tab;&NewLine;</p><p>&ZeroWidthSpace;</p><p> &nbsp;${words(3)}&nbsp; </p></body>`,
      ),
    ],
    [
      "in the head and beside references of every other kind",
      epub2(
        `<body><p>&amp;&nbsp;&#160;&lt;&mdash;&#x2014;&hellip;${words(2)}</p></body>`,
        undefined,
        "<title>a&nbsp;b<![CDATA[&nbsp;]]></title>",
      ),
    ],
    // Other ids, quotes, root names and system ids; a subset's own entity beside HTML's.
    ...[
      "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Transitional//EN' 'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'>",
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "">',
      '<!DOCTYPE math PUBLIC "-//W3C//DTD MathML 2.0//EN" "mathml2.dtd">',
    ].map((doctype): [string, string] => [
      `under ${doctype.slice(0, 60)}`,
      epub2(`<body><p>${ENTITY_WORDS.repeat(3)}</p></body>`, doctype),
    ]),
    [
      "beside an entity the DOCTYPE declares",
      epub2(
        `<body><p>${ENTITY_WORDS.repeat(3)}&own;</p></body>`,
        '<!DOCTYPE html PUBLIC "-//WAPFORUM//DTD XHTML Mobile 1.2//EN" "x.dtd" [<!ENTITY own "the book&#8217;s own">]>',
      ),
    ],
  ])("counts as the web view reads them: %s", async (_name, markup) => {
    for (const chars of [7, 40]) {
      const base = "/6/4[chap]";
      const made = sectionLocations(markup, chars, base);
      expect(made).toEqual(await epubJsCount(asCharacterReferences(markup), base, chars));
    }
  });

  it("turns an entity's tab and line feed in an id into spaces, as a character reference's are not", async () => {
    const markup = epub2(`<body><p id="a&Tab;b&NewLine;c&#9;d">${words(3)}</p></body>`);
    const read = epub2(`<body><p id="a b c&#9;d">${words(3)}</p></body>`);
    expect(sectionLocations(markup, 7, "/6/2")).toEqual(await epubJsCount(read, "/6/2", 7));
  });

  // A parse error in the web view (the page shows such a section as unreadable), or a reading that varies.
  it.each([
    ["a name HTML does not define", epub2("<body><p>a&bogus;b</p></body>")],
    ["a name of an object's own properties", epub2("<body><p>a&constructor;b</p></body>")],
    ["the same, without a DOCTYPE", page("<body><p>a&toString;b</p></body>")],
    ["a name whose value is markup", epub2("<body><p>a&AMP;b&LT;c</p></body>")],
    ["one in an attribute", epub2('<body><p title="&QUOT;">x</p></body>')],
    ["a name the table holds only in another case", epub2("<body><p>a&NBSP;b</p></body>")],
    ...[
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML Basic 1.1//EN" "x.dtd">',
      '<!DOCTYPE html PUBLIC "-//w3c//dtd xhtml 1.1//en" "x.dtd">',
      '<!DOCTYPE html PUBLIC "-//W3C//DTD  XHTML 1.1//EN" "x.dtd">',
      '<!DOCTYPE html PUBLIC " -//W3C//DTD XHTML 1.1//EN" "x.dtd">',
      '<!DOCTYPE html SYSTEM "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">',
      '<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">',
      "<!DOCTYPE html>",
      `<!DOCTYPE html>${DOCTYPE_11}`,
    ].map((doctype): [string, string] => [`&nbsp; under ${doctype}`, epub2("<body><p>a&nbsp;b</p></body>", doctype)]),
  ])("leaves to the page %s", (_name, markup) => {
    expect(sectionLocations(markup, 40, "/6/2")).toBeUndefined();
  });
});
