// Loading PDF files the tests write: both kinds of cross-reference, the scan that recovers a damaged one, the
// page tree with inherited attributes, page labels, outline, named destinations and link annotations.
import { describe, expect, it } from "vitest";
import { PdfDocument } from "./pdf-document";
import { PdfBuilder, latin1Encode } from "./pdf-fixture";
import { pageLabels, type PageLabelRule } from "./pdf-navigation";

const TEXT = "BT /F1 12 Tf 10 50 Td (Hello) Tj ET";
const FONT = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

function twoPages(): PdfBuilder {
  const b = new PdfBuilder();
  b.document([
    { body: `/MediaBox [0 0 200 100] /Resources << ${FONT} >>`, content: TEXT },
    { body: "/MediaBox [0 0 300 150]", content: "" },
  ]);
  return b;
}

const load = (bytes: Uint8Array, options = {}) => PdfDocument.load(bytes, options);

describe("loading", () => {
  it.each([
    ["a classic cross-reference table", "classic"],
    ["a cross-reference stream with an object stream", "stream"],
  ] as const)("opens %s", async (_name, xref) => {
    const bytes = twoPages().build({ xref, version: "1.5" });
    const doc = await load(bytes);
    expect(doc.version).toBe("1.5");
    expect(doc.pageCount).toBe(2);
    expect(doc.getPageGeometry(1)).toMatchObject({ width: 300, height: 150 });
    expect((await doc.getPageText(0)).text).toBe("Hello");
  });

  it("recovers a damaged cross-reference table by scanning for objects", async () => {
    const good = twoPages().build();
    const text = String.fromCharCode(...good);
    // Offsets shifted: every entry now points into the wrong object.
    const shifted = latin1Encode(
      text.replace(/(\d{10}) 00000 n/g, (_m, off) => `${String(Number(off) + 3).padStart(10, "0")} 00000 n`),
    );
    // The table itself unreadable, and startxref pointing nowhere.
    const broken = latin1Encode(text.replace("xref\n", "xfer\n").replace(/startxref\n\d+/, "startxref\n999999"));
    // No table at all.
    const none = twoPages().build({ xref: "none" });
    for (const bytes of [shifted, broken, none]) {
      const doc = await load(bytes);
      expect(doc.pageCount).toBe(2);
      expect((await doc.getPageText(0)).text).toBe("Hello");
    }
  });

  it("recovers objects of an object stream when the cross-reference stream is lost", async () => {
    const text = String.fromCharCode(...twoPages().build({ xref: "stream" }));
    const doc = await load(latin1Encode(text.replace("/Type /XRef", "/Type /XReg")));
    expect(doc.pageCount).toBe(2);
  });

  it("keeps the newest definition of an object along the Prev chain", async () => {
    const base = twoPages();
    const first = base.build();
    const firstText = String.fromCharCode(...first);
    const prev = Number(/startxref\n(\d+)/.exec(firstText)![1]);
    // An incremental update replacing page 2 (object 5) with a wider one.
    const update = `5 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 500 150] >>\nendobj\n`;
    const updateAt = first.length;
    const xrefAt = updateAt + update.length;
    const tail = `xref\n5 1\n${String(updateAt).padStart(10, "0")} 00000 n \ntrailer\n<< /Size 7 /Root 6 0 R /Prev ${prev} >>\nstartxref\n${xrefAt}\n%%EOF\n`;
    const doc = await load(latin1Encode(firstText + update + tail));
    expect(doc.getPageGeometry(1).width).toBe(500);
  });

  it.each([
    ["no catalog", (b: PdfBuilder) => b.add("<< /Type /Pages /Kids [] >>"), "PDF catalog was not found"],
    [
      "a catalog without pages",
      (b: PdfBuilder) => (b.root = b.add("<< /Type /Catalog /Pages 7 >>")),
      "Catalog does not contain a Pages dictionary",
    ],
  ])("fails with %s", async (_name, make, message) => {
    const b = new PdfBuilder();
    make(b);
    await expect(load(b.build())).rejects.toThrow(message);
  });

  it("refuses encrypted files and caps object streams", async () => {
    await expect(load(twoPages().build({ trailer: "/Encrypt << /Filter /Standard >>" }))).rejects.toThrow(
      "Encrypted PDF files are not supported",
    );
    await expect(load(twoPages().build({ xref: "stream" }), { limits: { maxObjectStreamObjects: 2 } })).rejects.toThrow(
      "PDF catalog was not found",
    );
  });

  it("resolves references: chains, a self-reference, a missing object", async () => {
    const b = twoPages();
    const self = b.reserve();
    b.set(self, `${self} 0 R`);
    const chain = b.add(`${b.add("42")} 0 R`);
    const doc = await load(b.build());
    expect(doc.resolve({ type: "ref", objectNumber: chain, generation: 0 })).toBe(42);
    expect(() => doc.resolve({ type: "ref", objectNumber: self, generation: 0 })).toThrow(
      "PDF reference graph is too deep",
    );
    expect(() => doc.resolve({ type: "ref", objectNumber: 99, generation: 0 })).toThrow("Missing object 99 0 R");
    expect(() => doc.getPage(2)).toThrow("Page 2 does not exist");
  });

  it("reads the version from the header, else 'unknown'", async () => {
    const bytes = twoPages().build();
    bytes.set(latin1Encode("%PDX-"), 0);
    expect((await load(bytes)).version).toBe("unknown");
  });
});

describe("page tree", () => {
  it("inherits media box, crop box, rotation, user unit and resources down the tree", async () => {
    const b = new PdfBuilder();
    const pages = b.reserve();
    const mid = b.reserve();
    const p1 = b.add(`<< /Type /Page /Parent ${mid} 0 R >>`);
    const p2 = b.add(`<< /Type /Page /Parent ${mid} 0 R /Rotate 180 /CropBox [10 20 110 220] >>`);
    const p3 = b.add(`<< /Type /Page /Parent ${pages} 0 R /Rotate -90 /UserUnit 2 >>`);
    const p4 = b.add(`<< /Type /Page /Parent ${pages} 0 R /Rotate 45 >>`);
    b.set(
      mid,
      `<< /Type /Pages /Parent ${pages} 0 R /Kids [${p1} 0 R ${p2} 0 R ${mid} 0 R] /Rotate 90 /MediaBox [0 0 612 792] >>`,
    );
    b.set(pages, `<< /Type /Pages /Kids [${mid} 0 R ${p3} 0 R ${p4} 0 R] /Resources << /Font << >> >> >>`);
    b.root = b.add(`<< /Type /Catalog /Pages ${pages} 0 R >>`);
    const doc = await load(b.build());
    // The tree names `mid` twice (a cycle through its own Kids); each node is visited once.
    expect(doc.pageCount).toBe(4);
    const [a, c, d, e] = doc.getPages();
    expect([a!.rotate, c!.rotate, d!.rotate, e!.rotate]).toEqual([90, 180, 270, 0]);
    expect(doc.getPageGeometry(0)).toEqual({ width: 792, height: 612, transform: [0, -1, 1, 0, 0, 612] });
    expect(c!.cropBox).toEqual([10, 20, 110, 220]);
    expect(doc.getPageGeometry(1)).toEqual({ width: 100, height: 200, transform: [-1, 0, 0, -1, 110, 220] });
    expect(d!.mediaBox).toEqual([0, 0, 612, 792]);
    expect(doc.getPageGeometry(2)).toMatchObject({ width: 1584, height: 1224 });
    expect(e!.resources?.entries.has("Font")).toBe(true);
  });
});

describe("page labels", () => {
  const labelsOf = async (nums: string, count: number) => {
    const b = new PdfBuilder();
    b.document(
      Array.from({ length: count }, () => ({ body: "" })),
      `/PageLabels << /Kids [<< /Nums [${nums}] >>] >>`,
    );
    return (await load(b.build())).getPageLabels();
  };

  it("writes each style from its rule: i, ii, iii, iv, then 1, 2", async () => {
    expect(await labelsOf("0 << /S /r >> 4 << /S /D /St 1 >>", 6)).toEqual(["i", "ii", "iii", "iv", "1", "2"]);
    expect(
      await labelsOf("0 << /S /R /St 3998 >> 3 << /S /A /P (App-) >> 5 << /S /a /St 26 >> 7 << /P (Cover) >>", 8),
    ).toEqual(["MMMCMXCVIII", "MMMCMXCIX", "4000", "App-A", "App-B", "z", "aa", "Cover"]);
    // A tree whose first rule starts later gets decimal numbering before it.
    expect(await labelsOf("2 << /S /a >>", 4)).toEqual(["1", "2", "a", "b"]);
  });

  it("numbers pages from 1 without a PageLabels tree", async () => {
    expect((await load(twoPages().build())).getPageLabels()).toEqual(["1", "2"]);
    const rules: PageLabelRule[] = [{ index: 0, style: "a", prefix: "", start: 52 }];
    expect(pageLabels(rules, 2)).toEqual(["az", "ba"]);
  });
});

describe("outline, destinations and links", () => {
  async function navigationDoc() {
    const b = new PdfBuilder();
    const [p1, p2] = b.document(
      [{ body: `/MediaBox [0 0 200 100] /Annots [9 0 R 10 0 R 11 0 R]` }, { body: "/MediaBox [0 0 200 100]" }],
      "/Outlines 12 0 R /Names << /Dests << /Kids [20 0 R] >> >> /Dests << /old [2 0 R /Fit] >>",
    );
    b.set(9, `<< /Type /Annot /Subtype /Link /Rect [150 90 50 60] /Dest (chapter-2) /Contents (Go on) >>`);
    b.set(10, `<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org/) >> >>`);
    b.set(11, `<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>`);
    b.set(12, "<< /Type /Outlines /First 13 0 R /Count 3 >>");
    b.set(13, `<< /Title (Start) /Dest [${p1} 0 R /XYZ 0 100 0] /Next 14 0 R /First 16 0 R /Count -1 >>`);
    b.set(14, "<< /Title <FEFF00DC0062006500720020> /A << /S /GoTo /D /chapter-2 >> /Next 15 0 R >>");
    b.set(15, "<< /Title (Web) /A << /S /URI /URI (https://example.org/) >> /Next 13 0 R >>");
    b.set(16, "<< /Title (By number) /Dest [2 /Fit] >>");
    b.set(20, `<< /Names [(chapter-2) [${p2} 0 R /FitH 80]] >>`);
    return load(b.build());
  }

  it("reads the outline in order, each item once, with destinations and urls", async () => {
    const doc = await navigationDoc();
    const outline = doc.getOutline();
    expect(outline.map((i) => i.title)).toEqual(["Start", "Über ", "Web"]);
    expect(outline[0]).toMatchObject({
      count: -1,
      open: false,
      destination: { type: "explicit", pageIndex: 0, view: "XYZ" },
    });
    expect(outline[0]!.items[0]).toMatchObject({ title: "By number", destination: { pageIndex: 1 } });
    expect(outline[1]).toMatchObject({ destination: { type: "named", name: "chapter-2" } });
    expect(outline[2]).toMatchObject({ url: "https://example.org/", open: true });
  });

  it("reads named destinations from the Names tree and the catalog's Dests", async () => {
    const named = (await navigationDoc()).getNamedDestinations();
    expect(named.get("chapter-2")).toEqual({ type: "explicit", pageIndex: 1, view: "FitH", args: [80] });
    expect(named.get("old")).toMatchObject({ pageIndex: 0, view: "Fit" });
  });

  it("keeps only link annotations, with normalised rectangles and their targets", async () => {
    const { annotations } = await (await navigationDoc()).getPageAnnotations(0);
    expect(annotations).toEqual([
      { type: "link", rect: [50, 60, 150, 90], contents: "Go on", destination: { type: "named", name: "chapter-2" } },
      { type: "link", rect: [0, 0, 10, 10], url: "https://example.org/" },
    ]);
  });
});
