// Page content of PDFs the tests write: text through WinAnsi, Differences and ToUnicode, run merging, the display
// list with its state, forms, images, shadings and patterns, embedded fonts, and the per-page caps.
import { zlibSync } from "fflate";
import { describe, expect, it } from "vitest";
import type { DisplayOp } from "./pdf-display";
import { PdfDocument, type PdfDocumentOptions } from "./pdf-document";
import { HELVETICA, PdfBuilder, hex, latin1Encode, onePage } from "./pdf-fixture";
import { decodeTextString } from "./pdf-text-strings";

const open = (bytes: Uint8Array, options: PdfDocumentOptions = {}) => PdfDocument.load(bytes, options);
const textOf = async (content: string, resources = `/Font << /F1 ${HELVETICA} >>`) =>
  (await open(onePage(content, resources))).getPageText(0);
const opsOf = async (content: string | Uint8Array, resources = "", build?: (b: PdfBuilder) => void, options = {}) =>
  (await (await open(onePage(content, resources, "", build), options)).getPageDisplayList(0)).ops;
const kinds = (ops: DisplayOp[]) => ops.map((o) => o.type);

const TOUNICODE = `/CIDInit /ProcSet findresource begin 12 dict begin begincmap
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 beginbfchar <0001> <4E2D> <0002> <6587> endbfchar
1 beginbfrange <0010> <0012> <0041> endbfrange
1 beginbfrange <0020> <0021> [<0066006C> <00DF>] endbfrange
endcmap`;

function type0Font(b: PdfBuilder, extraDescriptor = ""): number {
  const cmap = b.add("<<>>", TOUNICODE);
  const descriptor = b.add(`<< /Type /FontDescriptor /FontName /ABCDEF+SimSun /ItalicAngle 0 ${extraDescriptor} >>`);
  const cid = b.add(
    `<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+SimSun /DW 1000 /W [1 [500 1000] 16 18 250] /FontDescriptor ${descriptor} 0 R >>`,
  );
  return b.add(
    `<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+SimSun /Encoding /Identity-H /DescendantFonts [${cid} 0 R] /ToUnicode ${cmap} 0 R >>`,
  );
}

describe("page text", () => {
  it("decodes WinAnsi and Differences, and places runs top-left at the baseline", async () => {
    const text = await textOf(
      "BT /F1 12 Tf 10 50 Td (\x93Caf\xe9\x94 \x80) Tj ET BT /F2 10 Tf 10 20 Td (ABCD) Tj ET",
      `/Font << /F1 ${HELVETICA} /F2 << /Type /Font /Subtype /Type1 /BaseFont /XYZABC+Times-BoldItalic /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /Alpha /uni4E2D /fi /g123] >> /FirstChar 65 /Widths [600 700] >> >>`,
    );
    expect(text.runs).toHaveLength(2);
    expect(text.runs[0]).toMatchObject({
      text: "“Café” €",
      x: 10,
      y: 50,
      fontSize: 12,
      width: 48,
      fontName: "Helvetica",
    });
    expect(text.runs[1]).toMatchObject({
      text: "Α中fi",
      y: 80,
      width: (0.6 + 0.7 + 0.5 + 0.5) * 10,
      fontName: "Times-BoldItalic",
      fontWeight: "700",
      fontStyle: "italic",
    });
    expect(text.runs[1]!.fontFamily).toBe(`"Times-BoldItalic", "Liberation Serif", "Times New Roman", serif`);
    expect(text.text).toBe("“Café” €\nΑ中fi");
  });

  it("re-reads single-byte text of a Chinese-named font as GB18030, and leaves Latin text alone", async () => {
    const text = await textOf(
      "BT /F1 10 Tf 0 50 Td (\xd6\xd0) Tj ET BT /F2 10 Tf 0 20 Td (\xd6\xd0) Tj ( \xc9l\xe8ve \xe0 \xe9t\xe9) Tj ET",
      "/Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont /SimSun >> /F2 << /Type /Font /Subtype /TrueType /BaseFont /Arial >> >>",
    );
    expect(text.runs.map((r) => r.text)).toEqual(["中", "ÖÐ Élève à été"]);
  });

  it("decodes two-byte Type0 codes through ToUnicode, with CID widths", async () => {
    const bytes = onePage(
      "BT /F1 10 Tf 0 0 Td <0001000200100012> Tj <00200021> Tj ET",
      "/Font << /F1 8 0 R >>",
      "",
      (b) => {
        b.set(8, "<<>>");
        const font = type0Font(b);
        b.set(8, `${font} 0 R`);
      },
    );
    const { runs } = await (await open(bytes)).getPageText(0);
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ text: "中文ACflß", fontName: "SimSun" });
    expect(runs[0]!.width).toBeCloseTo((0.5 + 1 + 0.25 + 0.25 + 1 + 1) * 10);
    expect(runs[0]!.fontFamily).toContain(`"Songti SC"`);
  });

  it("merges pieces of one line, adds the space a positioning gap stands for, and splits at far gaps", async () => {
    const text = await textOf(
      "BT /F1 10 Tf 0 50 Td [(Hel) 20 (lo) -300 (World)] TJ ET BT /F1 10 Tf 150 50 Td (far) Tj ET BT /F1 20 Tf 0 20 Td (big) Tj ET",
    );
    expect(text.runs.map((r) => r.text)).toEqual(["Hello World", "far", "big"]);
    expect(text.text).toBe("Hello World far\nbig");
  });

  it("takes ActualText once for its marked sequence, over the width of all of it, and keeps invisible text", async () => {
    const text = await textOf("BT /F1 10 Tf 3 Tr 0 50 Td /Span << /ActualText (fi) >> BDC (X) Tj (Y) Tj EMC (!) Tj ET");
    expect(text.runs.map((r) => r.text)).toEqual(["fi!"]);
  });

  it("scales run sizes by the current matrix and follows the leading operators", async () => {
    const text = await textOf("2 0 0 2 0 0 cm BT /F1 5 Tf 14 TL 5 40 Td (a) Tj T* (b) ' ET");
    expect(text.runs.map((r) => [r.text, r.x, r.y, r.fontSize])).toEqual([
      ["a", 10, 20, 10],
      ["b", 10, 76, 10],
    ]);
  });

  it("decodes text strings by their byte-order mark, PDFDocEncoding, or as repaired GB18030", () => {
    const cases: [number[], string][] = [
      [[0xfe, 0xff, 0x00, 0x41, 0x00, 0x1b, 0x00, 0x65, 0x00, 0x6e, 0x00, 0x1b, 0x4e, 0x2d], "A中"],
      [[0xff, 0xfe, 0x41, 0x00], "A"],
      [[0xef, 0xbb, 0xbf, 0x41, 0xff], "A\ufffd"],
      [[0x80, 0x41, 0x92], "•A™"],
      [[0xd6, 0xd0, 0xce, 0xc4, 0xb2, 0xe2, 0xca, 0xd4], "中文测试"],
    ];
    for (const [bytes, expected] of cases) expect(decodeTextString(Uint8Array.from(bytes))).toBe(expected);
  });
});

describe("display list", () => {
  it("replays state, paths and clips in order, with colours as RGB", async () => {
    const ops = await opsOf(
      "q 1 0 0 RG 0 0 1 rg 2 w 1 J 2 j 4 M [3 1] 0 d 10 10 50 20 re B Q 0 0 0 1 k 1 0 0 0 K " +
        "0 0 m 10 0 20 10 30 0 c 5 5 40 40 v 1 1 2 2 y h S 0 0 10 10 re W* n /G1 gs 0.5 g 1 1 m 2 2 l f*",
      "/ExtGState << /G1 << /CA 0.25 /ca 0.5 /BM /Multiply /LW 3 >> >>",
    );
    expect(ops).toEqual([
      { type: "save" },
      { type: "strokeColor", color: [1, 0, 0] },
      { type: "fillColor", color: [0, 0, 1] },
      { type: "lineWidth", width: 2 },
      { type: "lineCap", cap: "round" },
      { type: "lineJoin", join: "bevel" },
      { type: "miterLimit", limit: 4 },
      { type: "dash", pattern: [3, 1], phase: 0 },
      { type: "path", segments: [{ type: "rect", x: 10, y: 10, width: 50, height: 20 }], paint: "fillStroke" },
      { type: "restore" },
      { type: "fillColor", color: [0, 0, 0] },
      { type: "strokeColor", color: [0, 1, 1] },
      {
        type: "path",
        paint: "stroke",
        segments: [
          { type: "moveTo", x: 0, y: 0 },
          { type: "curveTo", x1: 10, y1: 0, x2: 20, y2: 10, x3: 30, y3: 0 },
          { type: "curveTo", x1: 30, y1: 0, x2: 5, y2: 5, x3: 40, y3: 40 },
          { type: "curveTo", x1: 1, y1: 1, x2: 2, y2: 2, x3: 2, y3: 2 },
          { type: "closePath" },
        ],
      },
      { type: "clip", segments: [{ type: "rect", x: 0, y: 0, width: 10, height: 10 }], rule: "evenodd" },
      { type: "lineWidth", width: 3 },
      { type: "strokeAlpha", alpha: 0.25 },
      { type: "fillAlpha", alpha: 0.5 },
      { type: "blendMode", mode: "multiply" },
      { type: "fillColor", color: [0.5, 0.5, 0.5] },
      {
        type: "path",
        paint: "fillEvenOdd",
        segments: [
          { type: "moveTo", x: 1, y: 1 },
          { type: "lineTo", x: 2, y: 2 },
        ],
      },
    ]);
  });

  it("starts with the page transform when the page is rotated or offset", async () => {
    const b = new PdfBuilder();
    b.document([{ body: "/MediaBox [0 0 612 792] /Rotate 90", content: "" }, { body: "/MediaBox [10 10 110 110]" }]);
    const doc = await open(b.build());
    const rotated = await doc.getPageDisplayList(0);
    expect(rotated).toMatchObject({
      width: 792,
      height: 612,
      ops: [{ type: "transform", matrix: [0, -1, 1, 0, 0, 612] }],
    });
    expect((await doc.getPageDisplayList(1)).ops).toEqual([{ type: "transform", matrix: [1, 0, 0, 1, -10, -10] }]);
    expect((await opsOf("")).length).toBe(0);
  });

  it("merges placed text runs and transformed text groups that continue one another", async () => {
    const ops = await opsOf(
      "BT /F1 10 Tf 10 20 Td (ab) Tj (cd) Tj 1 0 0 rg (ef) Tj 2 0 0 2 50 50 Tm (x) Tj (y) Tj 0 -20 Td (z) Tj ET",
      `/Font << /F1 ${HELVETICA} >>`,
    );
    const texts = ops.filter((o) => o.type === "text").map((o) => (o as { run: { text: string } }).run);
    expect(texts.map((r) => r.text)).toEqual(["abcd", "ef", "xy", "z"]);
    expect(texts[0]).toMatchObject({
      x: 10,
      y: 20,
      width: 20,
      fontSize: 10,
      renderingMode: "fill",
      fillColor: [0, 0, 0],
    });
    expect(texts[2]).toMatchObject({ x: 0, y: 0, width: 10 });
    expect(kinds(ops)).toEqual([
      "text",
      "fillColor",
      "text",
      "save",
      "transform",
      "text",
      "restore",
      "save",
      "transform",
      "text",
      "restore",
    ]);
  });

  it("draws form XObjects in place with their matrix and bounding box, and stops self-drawing forms", async () => {
    const ops = await opsOf("/Fm Do", "/XObject << /Fm 9 0 R >>", (b) => {
      b.set(
        9,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 5 5] /Resources << /XObject << /Fm 9 0 R >> >> >>",
        "0 0 1 1 re f /Fm Do",
      );
    });
    expect(ops.slice(0, 4)).toEqual([
      { type: "save" },
      { type: "transform", matrix: [1, 0, 0, 1, 5, 5] },
      { type: "clip", segments: [{ type: "rect", x: 0, y: 0, width: 10, height: 10 }], rule: "nonzero" },
      { type: "path", segments: [{ type: "rect", x: 0, y: 0, width: 1, height: 1 }], paint: "fill" },
    ]);
    expect(ops.filter((o) => o.type === "path")).toHaveLength(16);
    expect(ops.filter((o) => o.type === "save")).toHaveLength(ops.filter((o) => o.type === "restore").length);
  });

  it("turns shadings and shading patterns into gradients", async () => {
    const shading =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true false] >>";
    const ops = await opsOf(
      "/Sh1 sh /Pattern cs /P1 scn 0 0 10 10 re f",
      `/Shading << /Sh1 ${shading} >> /Pattern << /P1 << /PatternType 2 /Matrix [2 0 0 2 0 0] /Shading ${shading} >> >>`,
    );
    expect(ops[0]).toMatchObject({
      type: "shading",
      shading: {
        type: "axial",
        coords: [0, 0, 100, 0],
        startColor: [1, 0, 0],
        endColor: [0, 0, 1],
        extend: [true, false],
      },
    });
    const stops = (ops[0] as { shading: { colorStops: { offset: number; color: number[] }[] } }).shading.colorStops;
    expect(stops[8]).toEqual({ offset: 0.5, color: [0.5, 0, 0.5] });
    expect(ops[1]).toMatchObject({ type: "path", paint: "fill", fill: { type: "axial", coords: [0, 0, 200, 0] } });
  });
});

describe("images", () => {
  const image = (dict: string, data: Uint8Array | string) => (b: PdfBuilder) =>
    b.set(9, `<< /Type /XObject /Subtype /Image ${dict} >>`, data);
  const pixels = async (
    dict: string,
    data: Uint8Array | string,
    content = "/Im Do",
    extra?: (b: PdfBuilder) => void,
  ) => {
    const ops = await opsOf(content, "/XObject << /Im 9 0 R >>", (b) => {
      image(dict, data)(b);
      extra?.(b);
    });
    const op = ops.find((o) => o.type === "image") as {
      image: { width: number; height: number; data: Uint8ClampedArray; name: string };
    };
    return op.image;
  };

  it.each<[string, string, Uint8Array | string, number[]]>([
    [
      "RGB",
      "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
      "\xff\x00\x00\x00\x80\xff",
      [255, 0, 0, 255, 0, 128, 255, 255],
    ],
    [
      "gray 1-bit with an inverting Decode",
      "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
      "\x80",
      [0, 0, 0, 255, 255, 255, 255, 255],
    ],
    ["CMYK", "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", "\x00\xff\x00\x00", [255, 0, 255, 255]],
    [
      "indexed 4-bit",
      "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <00ff00 0000ff>] /BitsPerComponent 4",
      "\x10",
      [0, 0, 255, 255, 0, 255, 0, 255],
    ],
    [
      "separation tint",
      "/Width 1 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] /BitsPerComponent 8",
      "\xff",
      [255, 0, 0, 255],
    ],
    [
      "colour-key mask",
      "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 10]",
      "\x05\xc8",
      [5, 5, 5, 0, 200, 200, 200, 255],
    ],
    ["stencil mask in the fill colour", "/Width 2 /Height 1 /ImageMask true", "\x40", [255, 0, 0, 255, 255, 0, 0, 0]],
  ])("decodes %s", async (name, dict, data, expected) => {
    const content = name.startsWith("stencil") ? "1 0 0 rg /Im Do" : "/Im Do";
    const img = await pixels(dict, data, content);
    expect(img.name).toBe("Im");
    expect([...img.data]).toEqual(expected);
  });

  it("applies a soft mask and an explicit mask as alpha", async () => {
    const img = await pixels(
      "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 10 0 R",
      "\x00\x00",
      "/Im Do",
      (b) =>
        b.set(10, "<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "\x40\xff"),
    );
    expect([img.data[3], img.data[7]]).toEqual([64, 255]);
    const masked = await pixels(
      "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 10 0 R",
      "\x00\x00",
      "/Im Do",
      (b) => b.set(10, "<< /Subtype /Image /Width 2 /Height 1 /ImageMask true >>", "\x40"),
    );
    expect([masked.data[3], masked.data[7]]).toEqual([255, 0]);
  });

  it.each([
    ["invalid dimensions", "/Width 0 /Height 1 /ColorSpace /DeviceGray", "Image XObject has invalid dimensions"],
    [
      "16 bits",
      "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
      "Image XObject bits per component 16 is not supported for this color space yet",
    ],
    [
      "an 8-bit stencil",
      "/Width 1 /Height 1 /ImageMask true /BitsPerComponent 8",
      "ImageMask XObject must use 1 bit per component",
    ],
    [
      "a short lookup table",
      "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 <000000>] /BitsPerComponent 8",
      "Indexed image lookup table is too short",
    ],
    [
      "a malformed Indexed space",
      "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB] /BitsPerComponent 8",
      "Indexed image color space is malformed",
    ],
    [
      "a Lab space",
      "/Width 1 /Height 1 /ColorSpace [/Lab << >>] /BitsPerComponent 8",
      "Only DeviceRGB, DeviceGray, DeviceCMYK, and Indexed images are supported",
    ],
    [
      "a sampled tint",
      "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray << /FunctionType 4 >>] /BitsPerComponent 8",
      "Only FunctionType 2 Separation tint transforms are supported",
    ],
    [
      "a tint without N",
      "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray << /FunctionType 2 >>] /BitsPerComponent 8",
      "FunctionType 2 tint transform is missing N",
    ],
    [
      "a bad Decode array",
      "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1]",
      "Image Decode array is malformed",
    ],
    [
      "a bad colour-key array",
      "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0]",
      "Image Mask color-key array is malformed",
    ],
    [
      "a mismatched soft mask",
      "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 10 0 R",
      "Image mask dimensions must match image dimensions",
    ],
    [
      "a huge image",
      "/Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8",
      "Image of 100000 × 100000 pixels is larger than the limit of 25000000 pixels",
    ],
    [
      "JPEG without a runtime",
      "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
      "Runtime does not support image filter DCTDecode",
    ],
  ])("refuses %s", async (_name, dict, message) => {
    const bytes = onePage("/Im Do", "/XObject << /Im 9 0 R >>", "", (b) => {
      image(dict, "\x00\x00\x00")(b);
      b.set(
        10,
        "<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        "\x00\x00\x00\x00",
      );
    });
    await expect((await open(bytes)).getPageDisplayList(0)).rejects.toThrow(message);
  });

  it("checks a JPEG's decoded size against the dictionary", async () => {
    const runtime = { decodeImage: async () => ({ width: 2, height: 2, data: new Uint8Array(16).fill(9) }) };
    const bytes = (w: number) =>
      onePage(
        "/Im Do",
        "/XObject << /Im 9 0 R >>",
        "",
        image(`/Width ${w} /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode`, "\xff\xd8"),
      );
    const ok = await (await open(bytes(2), { runtime })).getPageDisplayList(0);
    expect(ok.ops[0]).toMatchObject({ type: "image", image: { width: 2, height: 2 } });
    await expect((await open(bytes(3), { runtime })).getPageDisplayList(0)).rejects.toThrow(
      "DCTDecode image dimensions do not match the image dictionary",
    );
  });

  it("names inline images in order and leaves out those it may not decode", async () => {
    const ops = await opsOf(
      "BI /W 1 /H 1 /CS /RGB /BPC 8 /F /AHx ID ff0000> EI " +
        `BI /W 1 /H 1 /CS /G /BPC 8 /F /Fl ID ${String.fromCharCode(...zlibSync(Uint8Array.of(0)))} EI ` +
        "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI",
    );
    const images = ops
      .filter((o) => o.type === "image")
      .map((o) => (o as { image: { name: string; data: Uint8ClampedArray } }).image);
    expect(images.map((i) => [i.name, ...i.data])).toEqual([
      ["inline-1", 255, 0, 0, 255],
      ["inline-3", 128, 128, 128, 255],
    ]);
  });
});

describe("embedded fonts", () => {
  /** A TrueType program with only a head table: no cmap, as subset fonts often arrive. */
  function headOnlyFont(): Uint8Array {
    const head = new Uint8Array(54);
    head.set([0, 1, 0, 0], 0);
    const font = new Uint8Array(12 + 16 + 56);
    const dv = new DataView(font.buffer);
    dv.setUint32(0, 0x00010000);
    dv.setUint16(4, 1);
    font.set(latin1Encode("head"), 12);
    dv.setUint32(12 + 8, 28);
    dv.setUint32(12 + 12, 54);
    font.set(head, 28);
    return font;
  }

  it("hands the font program to the run as a font source, with a cmap built from ToUnicode", async () => {
    const bytes = onePage("BT /F1 10 Tf (\x01\x02) Tj ET", "/Font << /F1 8 0 R >>", "", (b) => {
      const file = b.add("<<>>", headOnlyFont());
      const cmap = b.add("<<>>", "1 beginbfchar <01> <0041> endbfchar 1 beginbfrange <02> <02> <0042> endbfrange");
      const descriptor = b.add(`<< /Type /FontDescriptor /FontName /Courier-Oblique /FontFile2 ${file} 0 R >>`);
      b.set(
        8,
        `<< /Type /Font /Subtype /TrueType /BaseFont /Courier-Oblique /FontDescriptor ${descriptor} 0 R /ToUnicode ${cmap} 0 R >>`,
      );
    });
    const doc = await open(bytes, { embeddedFonts: true });
    const run = (await doc.getPageDisplayList(0)).ops.find((o) => o.type === "text") as {
      run: {
        text: string;
        fontFamily: string;
        fontSource?: { family: string; format: string; style?: string; data: Uint8Array };
      };
    };
    expect(run.run.text).toBe("AB");
    expect(run.run.fontFamily).toBe(`NarvokPdfFont-1, "Courier-Oblique", "Courier New", monospace`);
    const source = run.run.fontSource!;
    expect(source).toMatchObject({ family: "NarvokPdfFont-1", format: "truetype", style: "oblique" });
    const dv = new DataView(source.data.buffer, source.data.byteOffset, source.data.byteLength);
    const tags = Array.from({ length: dv.getUint16(4) }, (_, i) =>
      String.fromCharCode(...source.data.subarray(12 + i * 16, 16 + i * 16)),
    );
    expect(tags).toEqual(["cmap", "head", "name"]);
    // The whole font sums to the magic number once the head's adjustment is in place.
    let sum = 0;
    for (let i = 0; i < source.data.length; i += 4) sum = (sum + dv.getUint32(i)) >>> 0;
    expect(sum).toBe(0xb1b0afba);
    // Without the option no font program is read.
    const plain = await (await open(bytes)).getPageDisplayList(0);
    expect(plain.ops.some((o) => o.type === "text" && o.run.fontSource)).toBe(false);
  });
});

describe("page caps", () => {
  it("fails a page past its operator cap instead of running on", async () => {
    const content = "0 0 m ".repeat(300);
    await expect(
      (await open(onePage(content), { limits: { maxPageOperators: 200 } })).getPageDisplayList(0),
    ).rejects.toThrow("PDF page has more than 200 content operators");
  });

  it("fails a page whose decoded streams pass the page budget", async () => {
    const big = hex(new Uint8Array(5000));
    const bytes = onePage(`/F1 Do /F2 Do`, "/XObject << /F1 9 0 R /F2 10 0 R >>", "", (b) => {
      b.set(9, "<< /Subtype /Form /Filter /AHx >>", `${big}>`);
      b.set(10, "<< /Subtype /Form /Filter /AHx >>", `${big}>`);
    });
    await expect((await open(bytes, { limits: { maxPageBytes: 8000 } })).getPageDisplayList(0)).rejects.toThrow(
      "PDF page decodes more than 8000 bytes",
    );
    expect((await (await open(bytes)).getPageDisplayList(0)).ops.length).toBeGreaterThan(0);
  });
});
