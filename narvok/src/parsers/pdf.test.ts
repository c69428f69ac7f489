// The PDF adapter: which inputs it takes, the book it makes (contents, page list, hrefs, metadata), its fixed
// document, its errors, and its place among the built-in parsers.
import { describe, expect, it } from "vitest";
import { ParserRegistry } from "../core/registry";
import { ArrayBufferBlob } from "./blob";
import { registerBuiltInParsers } from "./builtin";
import { HELVETICA, PdfBuilder, latin1Encode } from "./pdf-fixture";
import { PdfParser, isPdfFixedDocument, type PdfFixedDocument } from "./pdf";

function book(outline = true): Uint8Array {
  const b = new PdfBuilder();
  b.document(
    [
      {
        body: `/MediaBox [0 0 612 792] /Rotate 90 /Resources << /Font << /F1 ${HELVETICA} >> >>`,
        content: "BT /F1 12 Tf 72 700 Td (Rotated) Tj ET",
      },
      { body: "/MediaBox [0 0 200 100]", content: "" },
      { body: "/MediaBox [0 0 200 100]", content: "" },
    ],
    outline ? "/Outlines 20 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (p) >>] >>" : "",
  );
  b.set(20, "<< /First 21 0 R >>");
  b.set(21, "<< /Title (Explicit) /Dest [5 0 R /Fit] /Next 22 0 R /First 25 0 R >>");
  b.set(22, "<< /Title (Named) /Dest /somewhere /Next 23 0 R >>");
  b.set(23, "<< /Title (Web) /A << /S /URI /URI (https://example.org/) >> /Next 24 0 R >>");
  b.set(24, "<< /Title (By number) /Dest [9 /Fit] >>");
  b.set(25, "<< /Title (Child) /Dest [3 0 R /Fit] >>");
  return b.build({ version: "1.6" });
}

const parse = (input: unknown, options = {}) => new PdfParser().parse(input as Uint8Array, options);

describe("PdfParser", () => {
  it.each<[string, unknown, boolean]>([
    ["a .pdf path with a query", "books/File.PDF?x=1#p", true],
    ["another path", "book.epub", false],
    ["a named blob", Object.assign(new ArrayBufferBlob(new ArrayBuffer(3)), { name: "scan.pdf" }), true],
    ["bytes with the header", latin1Encode("%PDF-1.7 rest"), true],
    ["a blob with the header", new ArrayBufferBlob(latin1Encode("%PDF-2.0").buffer as ArrayBuffer), true],
    ["other bytes", latin1Encode("PK\x03\x04"), false],
    ["something else", 42, false],
  ])("canParse %s", async (_name, input, expected) => {
    expect(await new PdfParser().canParse(input as Uint8Array)).toBe(expected);
  });

  it("makes a fixed-layout book with contents from the outline and labels as page list", async () => {
    const b = await parse(book());
    expect(b.sections).toEqual([]);
    expect(b.rendition).toEqual({ layout: "pre-paginated" });
    expect(b.metadata).toEqual({ title: "PDF Document", format: "pdf", pdfVersion: "1.6" });
    expect(b.toc).toEqual([
      { label: "Explicit", href: "pdf:page:1", subitems: [{ label: "Child", href: "pdf:page:0" }] },
      { label: "Named", href: "pdf:outline:1" },
      { label: "Web", href: "https://example.org/" },
      { label: "By number", href: "pdf:page:2" },
    ]);
    expect(b.pageList).toEqual([
      { label: "i", href: "pdf:page:0" },
      { label: "p1", href: "pdf:page:1" },
      { label: "p2", href: "pdf:page:2" },
    ]);
    expect(b.resolveHref!("pdf:page:2")).toEqual({ index: 2 });
    expect([b.resolveHref!("pdf:page:3"), b.resolveHref!("pdf:page:1x"), b.resolveHref!("pdf:outline:1")]).toEqual([
      null,
      null,
      null,
    ]);
    expect(b.splitTOCHref!("pdf:page:1")).toEqual([1, null]);
    expect(b.splitTOCHref!("https://example.org/")).toEqual(["https://example.org/", null]);
  });

  it("lists one entry per page without an outline, and takes the title from a named input", async () => {
    const blob = Object.assign(new ArrayBufferBlob(book(false).slice().buffer as ArrayBuffer), { name: "Report.pdf" });
    const b = await parse(blob);
    expect(b.metadata?.title).toBe("Report.pdf");
    expect(b.toc?.map((t) => [t.label, t.href])).toEqual([
      ["Page 1", "pdf:page:0"],
      ["Page 2", "pdf:page:1"],
      ["Page 3", "pdf:page:2"],
    ]);
  });

  it("offers pages, text runs and display lists through its fixed document", async () => {
    const b = await parse(book());
    const doc = b.fixedDocument as PdfFixedDocument;
    expect(isPdfFixedDocument(doc)).toBe(true);
    expect(doc).toMatchObject({ kind: "fixed-document", format: "pdf", pageCount: 3 });
    // The quarter turn is already in the size and the display list; a viewer turning it again would stretch it.
    expect(await doc.getPage(0)).toEqual({ index: 0, width: 792, height: 612, rotation: 0, pageRotation: 90 });
    expect((await doc.getPages()).map((p) => p.width)).toEqual([792, 200, 200]);
    const text = await doc.getPageText(0);
    expect(text).toMatchObject({ pageIndex: 0, width: 792, height: 612, text: "Rotated" });
    // Rotated a quarter turn: the run starts at (700, 72) of the turned page, y counted from the top.
    const [run] = text.runs;
    expect(run).toMatchObject({
      text: "Rotated",
      fontSize: 12,
      height: 12,
      fontFamily: expect.stringContaining("Helvetica"),
    });
    expect(run!.transform.map((v) => Math.round(v))).toEqual([12, 0, 0, 12, 700, 72]);
    expect((await doc.getPageDisplayList(0)).ops[0]).toEqual({ type: "transform", matrix: [0, -1, 1, 0, 0, 612] });
    for (const bad of [3, -1, 0.5]) {
      await expect(doc.getPage(bad)).rejects.toThrow(`Invalid PDF page index ${bad}`);
      await expect(doc.getPageText(bad)).rejects.toThrow(RangeError);
    }
    expect(isPdfFixedDocument({ kind: "fixed-document", format: "cbz", getPageDisplayList() {} })).toBe(false);
    b.destroy!();
  });

  it.each<[string, unknown, string, string]>([
    [
      "a URL string",
      "https://example.org/a.pdf",
      "UNSUPPORTED_INPUT",
      "PDF parser cannot parse URL strings; provide a File, Blob, or ArrayBuffer",
    ],
    ["a number", 7, "UNSUPPORTED_INPUT", "PDF parser expects a File, Blob, or ArrayBuffer"],
    [
      "bytes without a catalog",
      latin1Encode("%PDF-1.4\n1 0 obj << >> endobj"),
      "PARSE_ERROR",
      "Failed to parse PDF: PDF catalog was not found",
    ],
  ])("refuses %s", async (_name, input, code, message) => {
    await expect(parse(input)).rejects.toMatchObject({ code, message });
  });

  it("is asked first among the built-in parsers and opens PDFs through the registry", async () => {
    const registry = new ParserRegistry();
    registerBuiltInParsers(registry);
    expect(registry.list()).toEqual(["epub", "mobi", "fb2", "pdf", "cbz"]);
    expect((await registry.detect(book())) instanceof PdfParser).toBe(true);
    const opened = await registry.open(book(), {});
    expect(opened.fixedDocument?.format).toBe("pdf");
  });
});
