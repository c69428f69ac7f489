// @vitest-environment jsdom
// KF8 books built by the test: sections rebuilt from skeletons and fragments, navigation-only sections left out,
// "kindle:" resources as URLs (style sheets pulling in images), positions and anchors, the NCX and the guide.
import { describe, expect, it, vi } from "vitest";
import type { URLFactory } from "../core/model";
import { BrowserDOMAdapter } from "./browser-adapter";
import { kindlePosLink, parseKindlePos } from "./kf8";
import { createMobiParser } from "./mobi";
import {
  ascii,
  be32,
  buildIndexRecords,
  KF8_FRAGMENT_TAGS,
  KF8_NCX_TAGS,
  KF8_SKELETON_TAGS,
  buildPdb,
  buildRecord0,
  compressPalmDoc,
  concatBytes,
} from "./mobi-fixture";

const adapter = new BrowserDOMAdapter();
const XHTML = '<html xmlns="http://www.w3.org/1999/xhtml">';

function png(width: number, height: number): Uint8Array {
  return concatBytes(
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    be32(13),
    ascii("IHDR"),
    be32(width),
    be32(height),
    [8, 6, 0, 0, 0],
  );
}

interface Part {
  head: string;
  tail: string;
  frags: string[];
}

interface Kf8Options {
  breakIndexes?: boolean;
  imageRef?: string;
  /** The second part, navigation alone unless given. */
  second?: Part;
}

function kf8Book(options: Kf8Options = {}) {
  return buildPdb(kf8Records(options).records);
}

function kf8Records(options: Kf8Options = {}) {
  const parts: Part[] = [
    {
      head: `${XHTML}<head><link rel="stylesheet" href="kindle:flow:0001?mime=text/css"/></head><body>`,
      tail: "</body></html>",
      frags: [
        `<div id="c1"><h1>One</h1><p>Para <img src="${options.imageRef ?? "kindle:embed:0001?mime=image/png"}"/></p></div>`,
      ],
    },
    options.second ?? {
      head: `${XHTML}<body>`,
      tail: "</body></html>",
      frags: ['<nav epub:type="toc"><p>Contents</p></nav>'],
    },
    {
      head: `${XHTML}<body>`,
      tail: "</body></html>",
      frags: ['<p id="two">Two &amp; more</p>', '<p>Three <span id="t3">here</span></p>'],
    },
  ];
  let raw = "";
  const skeletons: { name: string; tags: Record<number, number[]> }[] = [];
  const fragments: { name: string; tags: Record<number, number[]> }[] = [];
  let fid = 0;
  for (const [i, part] of parts.entries()) {
    const offset = raw.length;
    const skeleton = part.head + part.tail;
    skeletons.push({ name: `SKEL${i}`, tags: { 1: [part.frags.length], 6: [offset, skeleton.length] } });
    let inserted = 0;
    let fragOffset = 0;
    for (const frag of part.frags) {
      const insertAt = offset + part.head.length + inserted;
      fragments.push({ name: String(insertAt), tags: { 2: [0], 4: [fid++], 6: [fragOffset, frag.length] } });
      inserted += frag.length;
      fragOffset += frag.length;
    }
    raw += skeleton + part.frags.join("");
  }
  const textEnd = raw.length;
  raw += "body { background: url(kindle:embed:0002?mime=image/png) }";
  const bytes = ascii(raw);
  const texts = [bytes.subarray(0, 150), bytes.subarray(150, 300), bytes.subarray(300)].map(compressPalmDoc);

  const skel = buildIndexRecords(KF8_SKELETON_TAGS, skeletons);
  const frag = buildIndexRecords(KF8_FRAGMENT_TAGS, fragments, ["P-//*[@aid='0']"]);
  const ncx = buildIndexRecords(
    KF8_NCX_TAGS,
    [
      { name: "0", tags: { 1: [0], 3: [0], 4: [0], 6: [0, 0] } },
      { name: "1", tags: { 1: [0], 3: [15], 4: [0], 6: [3, 0] } },
    ],
    ["One &amp; only", "Three"],
  );
  const guide = buildIndexRecords(
    [
      [1, 1],
      [6, 1],
    ],
    [{ name: "text start", tags: { 1: [0], 6: [2] } }],
    ["Begin"],
  );
  const fdst = concatBytes(ascii("FDST"), be32(12), be32(2), be32(0), be32(textEnd), be32(textEnd), be32(bytes.length));
  let next = 1 + texts.length;
  const at = (records: Uint8Array[]) => {
    const first = next;
    next += records.length;
    return first;
  };
  const fdstIndex = at([fdst]);
  const skelIndex = at(skel.records);
  const fragIndex = at(frag.records);
  const ncxIndex = at(ncx.records);
  const guideIndex = at(guide.records);
  const resourceStart = next;
  const record0 = buildRecord0({
    version: 8,
    numTextRecords: texts.length,
    resourceStart,
    fdst: fdstIndex,
    skel: options.breakIndexes ? 0xffffffff : skelIndex,
    frag: fragIndex,
    indx: ncxIndex,
    guide: guideIndex,
    exth: [
      [122, "true"],
      [527, "rtl"],
    ],
  });
  const records = [
    record0,
    ...texts,
    fdst,
    ...skel.records,
    ...frag.records,
    ...ncx.records,
    ...guide.records,
    png(30, 20),
    png(5, 5),
  ];
  return { records, resourceStart };
}

function testUrls() {
  const created: string[] = [];
  const revoked: string[] = [];
  const factory: URLFactory = {
    createURL: (data, type) => {
      const url = `test:${created.length + 1}`;
      created.push(url);
      if (typeof data === "string") contents.set(url, `${type}|${data}`);
      return url;
    },
    revokeURL: (url) => revoked.push(url),
  };
  const contents = new Map<string, string>();
  return { factory, created, revoked, contents };
}

async function openKf8() {
  const urls = testUrls();
  const book = await createMobiParser().parse(kf8Book().buffer as ArrayBuffer, {
    domAdapter: adapter,
    urlFactory: urls.factory,
  });
  return { book, urls };
}

describe("KF8 books", () => {
  it("rebuilds sections from skeletons and fragments and leaves out navigation-only ones", async () => {
    const { book } = await openKf8();
    expect(book.sections.map((s) => [s.id, s.format])).toEqual([
      [0, "xhtml"],
      [2, "xhtml"],
    ]);
    expect(await book.sections[1]!.createDocument!()).toBe(
      `${XHTML}<body><p id="two">Two &amp; more</p><p>Three <span id="t3">here</span></p></body></html>`,
    );
    expect(book.rendition).toEqual({ layout: "pre-paginated" });
    expect(book.dir).toBe("rtl");
  });

  // Only a section that is navigation and nothing else is left out, however its markup spells the tag.
  it.each([
    ["after an XML declaration", '<?xml version="1.0"?>', '<nav epub:type="toc"><p>C</p></nav>', false],
    ["in capitals, its attributes on the next line", "", '<NAV\nrole="doc-toc"><p>C</p></NAV>', false],
    ["beside a paragraph", "", '<nav epub:type="toc"></nav><p>Text</p>', true],
    ["with no navigation type", "", "<nav><p>Links</p></nav>", true],
    ["naming navigation only in its text", "", "<p>&lt;nav&gt; and <navigation>nav</navigation></p>", true],
  ])("navigation %s: the section is kept or left out", async (_name, prolog, frag, kept) => {
    const second = { head: `${prolog}${XHTML}<body>`, tail: "</body></html>", frags: [frag] };
    const book = await createMobiParser().parse(kf8Book({ second }).buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: testUrls().factory,
    });
    expect(book.sections.map((s) => s.id)).toEqual(kept ? [0, 1, 2] : [0, 2]);
  });

  // Nesting is bounded as a FictionBook's is, before the parse that the walks of the tree would overflow on.
  it.each([
    ["nested past the bound", `${"<div>".repeat(2_000)}<p>Deep</p>${"</div>".repeat(2_000)}`, true],
    [
      "nested past the bound inside a navigation element",
      `<nav epub:type="toc">${"<span>".repeat(2_000)}x</nav>`,
      true,
    ],
    ["nested just inside the bound", `${"<div>".repeat(900)}<p>Deep</p>${"</div>".repeat(900)}`, false],
  ])(
    "a chapter %s opens with the book, and reading it is refused in the bound's name or not",
    async (_n, frag, refused) => {
      const second = { head: `${XHTML}<body>`, tail: "</body></html>", frags: [frag] };
      const book = await createMobiParser().parse(kf8Book({ second }).buffer as ArrayBuffer, {
        domAdapter: adapter,
        urlFactory: testUrls().factory,
      });
      expect(book.sections.map((s) => s.id)).toEqual([0, 1, 2]);
      const read = book.sections[1]!.getBlocks!();
      if (refused) await expect(read).rejects.toMatchObject({ code: "LIMIT_EXCEEDED", limit: "section-nesting" });
      else expect((await read).map((b) => b.segments.map((s) => s.text).join(""))).toEqual(["Deep"]);
      await expect(book.sections[2]!.getBlocks!()).resolves.toHaveLength(2);
    },
  );

  it("builds the table of contents and landmarks as kindle:pos links that resolve to sections and anchors", async () => {
    const { book } = await openKf8();
    expect(book.toc).toEqual([
      { label: "One & only", href: "kindle:pos:fid:0000:off:0000000000" },
      { label: "Three", href: "kindle:pos:fid:0003:off:0000000000" },
    ]);
    expect(book.landmarks).toEqual([{ label: "Begin", type: ["text", "start"], href: kindlePosLink(2, 0) }]);
    expect(book.resolveHref!(book.toc![0]!.href)).toMatchObject({ index: 0 });
    const three = book.resolveHref!(book.toc![1]!.href)!;
    expect(three.index).toBe(1);
    const doc = new DOMParser().parseFromString(await book.sections[1]!.load!(), "application/xhtml+xml");
    expect((three.anchor!(doc) as Element).textContent).toBe("here");
    expect(book.splitTOCHref!(book.toc![1]!.href)).toEqual([1, "3:0"]);
    expect(book.splitTOCHref!(kindlePosLink(0, 0))).toEqual([0, null]);
    expect(book.resolveHref!(kindlePosLink(1, 0))).toBeNull();
    expect(book.splitTOCHref!("nonsense")).toEqual([0, null]);
  });

  it("serves resources as URLs, style sheets with their own references, images with their sizes", async () => {
    const { book, urls } = await openKf8();
    const html = await book.sections[0]!.load!();
    expect(html).toMatch(/<img src="test:\d+" width="30" height="20"\s?\/>/);
    const sheet = [...urls.contents.values()].find((c) => c.startsWith("text/css|"))!;
    expect(sheet).toMatch(/^text\/css\|body \{ background: url\(test:\d+\) \}$/);
    expect(JSON.stringify(await book.sections[0]!.getBlocks!())).toContain("Para");
    book.destroy!();
    await vi.waitFor(() => expect(urls.revoked.sort()).toEqual(urls.created.sort()), { timeout: 10_000 });
  });

  it("keeps a reference whose resource fails to load instead of failing the section", async () => {
    const file = kf8Book({ imageRef: "kindle:embed:0009?mime=image/png" });
    const book = await createMobiParser().parse(file.buffer as ArrayBuffer, {
      domAdapter: adapter,
      urlFactory: testUrls().factory,
    });
    expect(await book.sections[0]!.load!()).toContain('src="kindle:embed:0009?mime=image/png"');
  });

  it("falls back to a readable MOBI 6 part when the KF8 indexes of a combined file are damaged", async () => {
    for (const [breakIndexes, expected] of [
      [false, "One"],
      [true, "Old part"],
    ] as const) {
      const kf8 = kf8Records({ breakIndexes });
      const mobi6 = [
        buildRecord0({ numTextRecords: 1, resourceStart: 2 + kf8.resourceStart, exth: [[121, 2]] }),
        compressPalmDoc(ascii("<p>Old part</p>")),
      ];
      const file = buildPdb([...mobi6, ...kf8.records]);
      const urls = testUrls();
      const book = await createMobiParser().parse(file.buffer as ArrayBuffer, {
        domAdapter: adapter,
        urlFactory: urls.factory,
      });
      const html = await book.sections[0]!.load!();
      expect(html).toContain(expected);
      if (!breakIndexes) expect(html).toMatch(/width="30" height="20"/);
    }
  });

  it("parses and writes kindle:pos links in base 32", () => {
    expect(kindlePosLink(1234, 56789)).toBe("kindle:pos:fid:016I:off:0000001NEL");
    expect(parseKindlePos("kindle:pos:fid:0016I:off:1NEL")).toEqual({ fid: 1234, off: 56789 });
    expect(parseKindlePos("kindle:flow:0001")).toBeNull();
  });
});
