// PDF object syntax and stream filters: values as the lexer reads them, every filter and predictor with a good and
// a bad input, and the caps that stop bombs and deep nesting.
import { zlibSync } from "fflate";
import { describe, expect, it } from "vitest";
import { applyPredictor, decodeStreamBytes, lzwDecode, type FilterContext } from "./pdf-filters";
import { ascii85Encode, latin1Encode, lzwEncode } from "./pdf-fixture";
import { PdfLexer, parseContent, pdfSource, readIndirectObject } from "./pdf-lexer";
import { PdfError, type PdfDict, type PdfStream, type PdfValue } from "./pdf-objects";

const read = (text: string) => new PdfLexer(latin1Encode(text)).readValue();
const str = (text: string) => ({ type: "string", bytes: latin1Encode(text) });

describe("object syntax", () => {
  it.each<[string, string, PdfValue]>([
    ["names with # escapes", "/A#20B#2f", { type: "name", value: "A B/" }],
    [
      "literal string escapes, octal, nesting",
      String.raw`(a\n\(b\) (c) \101\7x\\)`,
      str("a\n(b) (c) A\x07x\\") as PdfValue,
    ],
    ["line continuation and a bare CR", "(ab\\\ncd\re)", str("abcd\ne") as PdfValue],
    ["hex string with spaces and an odd digit", "<41 42 4>", str("AB@") as PdfValue],
    ["numbers", "[-1.5 +2 .5 -.25 0]", [-1.5, 2, 0.5, -0.25, 0]],
    [
      "references among numbers, comments skipped",
      "[1 0 R 2 % c\n 3 true null]",
      [{ type: "ref", objectNumber: 1, generation: 0 }, 2, 3, true, null],
    ],
  ])("%s", (_name, text, expected) => {
    expect(read(text)).toEqual(expected);
  });

  it("reads dictionaries with their entries in order", () => {
    const d = read("<< /Type /Page /Kids [1 0 R] /N 3 >>") as PdfDict;
    expect([...d.entries.keys()]).toEqual(["Type", "Kids", "N"]);
  });

  it.each([
    ["an unclosed array", "[1 2", "Expected ] at byte 4"],
    ["a stray closing bracket", "]", "Unexpected PDF token at byte 0"],
    ["a lone sign", "[-]", "Invalid number at byte 1"],
  ])("refuses %s", (_name, text, message) => {
    expect(() => read(text)).toThrow(message);
  });

  it("refuses '[[[[…' nesting past the cap instead of overflowing the stack", () => {
    const deep = "[".repeat(20_000) + "]".repeat(20_000);
    expect(() => read(deep)).toThrow(/nested more than 100 deep/);
    expect(() => parseContent(latin1Encode(`${deep} Tj`), 100)).toThrow(PdfError);
    expect(read("[".repeat(50) + "]".repeat(50))).toBeInstanceOf(Array);
  });

  it("reads stream data by a direct Length, or up to endstream when the Length is wrong or indirect", () => {
    const file = latin1Encode(
      "1 0 obj << /Length 3 >> stream\r\nabc\nendstream endobj " +
        "2 0 obj << /Length 99 0 R >> stream\nxyz\r\nendstream endobj 3 0 obj <<>> stream\nno end",
    );
    const source = pdfSource(file);
    expect(readIndirectObject(source, 0).value).toMatchObject({ type: "stream", data: latin1Encode("abc") });
    const second = file.indexOf(50);
    expect(readIndirectObject(source, second).value).toMatchObject({ data: latin1Encode("xyz") });
    expect(() => readIndirectObject(source, file.lastIndexOf(51))).toThrow("Stream object 3 is missing endstream");
    expect(() => readIndirectObject(pdfSource(latin1Encode("4 0 obj 5 stream\nx\nendstream")), 0)).toThrow(
      "Stream object 4 has no dictionary",
    );
    expect(() => readIndirectObject(pdfSource(latin1Encode("5 0 obj 1 2")), 0)).toThrow("Object 5 is missing endobj");
  });

  it("cuts content into operators and keeps inline image data whole", () => {
    const ops = parseContent(latin1Encode("q 1 0 0 1 5 5 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x00EI\xff EI Q"), 100);
    expect(ops.map((o) => o.op)).toEqual(["q", "cm", "BI", "Q"]);
    expect(ops[2]!.args[0]).toMatchObject({ type: "inline-image", data: latin1Encode("\x00EI\xff") });
  });
});

const stream = (filter: string, data: Uint8Array, parms = ""): PdfStream => {
  const dict = new PdfLexer(
    latin1Encode(`<< /Filter ${filter} ${parms ? `/DecodeParms ${parms}` : ""} >>`),
  ).readValue();
  return { type: "stream", dict: dict as PdfDict, data, objectNumber: 1, generation: 0 };
};
const ctx: FilterContext = { maxBytes: 1 << 20 };
const decode = async (s: PdfStream, c = ctx) => (await decodeStreamBytes(s, (v) => v, c)).data;
const text = (b: Uint8Array) => String.fromCharCode(...b);

describe("filters", () => {
  const plain = latin1Encode("Hello, filtered world! ".repeat(20));

  it.each<[string, string, Uint8Array]>([
    ["FlateDecode", "/FlateDecode", zlibSync(plain)],
    ["Fl abbreviation", "/Fl", zlibSync(plain)],
    ["ASCIIHexDecode", "/AHx", latin1Encode([...plain].map((b) => b.toString(16)).join(" ") + ">")],
    ["ASCII85Decode", "/A85", latin1Encode(ascii85Encode(plain))],
    ["RunLengthDecode", "/RL", Uint8Array.from([2, 72, 101, 108, 254, 108, 128])],
    ["LZWDecode", "/LZW", lzwEncode(plain)],
    [
      "a chain",
      "[/AHx /Fl]",
      latin1Encode([...zlibSync(plain)].map((b) => b.toString(16).padStart(2, "0")).join("") + ">"),
    ],
  ])("%s decodes", async (name, filter, data) => {
    const expected = name === "RunLengthDecode" ? latin1Encode("Hellll") : plain;
    expect(text(await decode(stream(filter, data)))).toBe(text(expected));
  });

  it("handles the edge forms: odd hex digit, z groups, partial A85 group, LZW without early change", async () => {
    expect([...(await decode(stream("/AHx", latin1Encode("4 1 4>"))))]).toEqual([0x41, 0x40]);
    expect([...(await decode(stream("/A85", latin1Encode("z<~~>"))))]).toEqual([0, 0, 0, 0]);
    const bytes = latin1Encode("abc");
    expect(text(await decode(stream("/A85", latin1Encode(ascii85Encode(bytes)))))).toBe("abc");
    const long = latin1Encode("abcabcabcabcabcd".repeat(300));
    expect(text(lzwDecode(lzwEncode(long, 0), 1 << 20, 0))).toBe(text(long));
  });

  it.each([
    ["FlateDecode", "/FlateDecode", Uint8Array.from([1, 2, 3, 4]), /^FlateDecode failed: /],
    ["ASCIIHexDecode", "/ASCIIHexDecode", latin1Encode("4G>"), /^ASCIIHexDecode found a non-hex byte$/],
    ["ASCII85Decode", "/ASCII85Decode", latin1Encode("ab{~>"), /^ASCII85Decode found an invalid byte$/],
    ["LZWDecode", "/LZWDecode", Uint8Array.from([0x80, 0x3f, 0xf0, 0]), /^LZWDecode found an invalid code \d+$/],
    ["an unknown filter", "/JBIG2Decode", Uint8Array.from([0]), /^Unsupported stream filter JBIG2Decode$/],
    ["a bad descriptor", "[5]", Uint8Array.from([0]), /^Unsupported stream filter descriptor$/],
    ["DCT outside images", "/DCT", Uint8Array.from([0]), /^Unsupported stream filter DCTDecode$/],
  ])("%s refuses bad input", async (_name, filter, data, message) => {
    await expect(decode(stream(filter, data))).rejects.toThrow(message);
  });

  it("leaves a final DCTDecode to the runtime, and refuses it elsewhere or without one", async () => {
    const image = stream("[/AHx /DCT]", latin1Encode("FFD8>"));
    const runtime = { decodeImage: async () => ({ width: 1, height: 1, data: new Uint8Array(4) }) };
    const out = await decodeStreamBytes(image, (v) => v, { ...ctx, runtime }, true);
    expect(out).toMatchObject({ imageFilter: "DCTDecode", data: Uint8Array.from([0xff, 0xd8]) });
    await expect(decodeStreamBytes(image, (v) => v, ctx, true)).rejects.toThrow(
      "Runtime does not support image filter DCTDecode",
    );
    await expect(
      decodeStreamBytes(stream("[/DCT /AHx]", new Uint8Array()), (v) => v, { ...ctx, runtime }, true),
    ).rejects.toThrow("DCTDecode must be the last image filter");
  });

  it("stops a Flate bomb at the stream cap, through the platform stream and the runtime alike", async () => {
    // A bomb eight times its cap: the cap is what is tested, so the sizes stay small enough for a loaded machine.
    const bomb = zlibSync(new Uint8Array(16 * 1024 * 1024), { level: 1 });
    expect(bomb.length).toBeLessThan(40_000);
    const capped = { maxBytes: 2 * 1024 * 1024 };
    await expect(decode(stream("/FlateDecode", bomb), capped)).rejects.toThrow(
      "PDF stream decodes to more than 2097152 bytes",
    );
    const { browserPdfRuntime } = await import("./pdf-runtime");
    const small = { maxBytes: 1024 * 1024, runtime: browserPdfRuntime };
    await expect(decode(stream("/FlateDecode", bomb), small)).rejects.toThrow("more than 1048576 bytes");
    await expect(decode(stream("/LZW", lzwEncode(new Uint8Array(300_000))), { maxBytes: 100_000 })).rejects.toThrow(
      "more than 100000 bytes",
    );
  }, 30_000);
});

const parms = (text: string) => new PdfLexer(latin1Encode(text)).readValue() as PdfDict;

describe("predictors", () => {
  // Two rows of three 8-bit RGB... samples (Columns 2, Colors 1): each PNG filter type once.
  const rows = (filter: number, a: number[], b: number[]) => Uint8Array.from([filter, ...a, filter, ...b]);

  it.each<[string, Uint8Array, number[]]>([
    ["PNG None", rows(0, [10, 20], [30, 40]), [10, 20, 30, 40]],
    ["PNG Sub", rows(1, [10, 5], [30, 1]), [10, 15, 30, 31]],
    ["PNG Up", rows(2, [10, 20], [5, 5]), [10, 20, 15, 25]],
    ["PNG Average", rows(3, [10, 20], [10, 10]), [10, 25, 15, 30]],
    ["PNG Paeth", rows(4, [10, 20], [1, 1]), [10, 30, 11, 31]],
  ])("%s", (_name, data, expected) => {
    expect([...applyPredictor(data, parms("<< /Predictor 12 /Columns 2 >>"))]).toEqual(expected);
  });

  it("applies TIFF differences at 8 and at 2 bits per component", () => {
    expect([...applyPredictor(Uint8Array.from([1, 2, 3, 250, 10]), parms("<< /Predictor 2 /Columns 5 >>"))]).toEqual([
      1, 3, 6, 0, 10,
    ]);
    // 2-bit samples 1,1,1,1 packed as 0b01010101: each adds the one before it.
    expect([
      ...applyPredictor(Uint8Array.from([0b01010101]), parms("<< /Predictor 2 /Columns 4 /BitsPerComponent 2 >>")),
    ]).toEqual([0b01101100]);
  });

  it.each([
    [
      "a PNG row filter above 4",
      Uint8Array.from([5, 1]),
      "<< /Predictor 10 /Columns 1 >>",
      "Unsupported PNG predictor row filter 5",
    ],
    [
      "TIFF at 16 bits",
      Uint8Array.from([1, 2]),
      "<< /Predictor 2 /BitsPerComponent 16 >>",
      "TIFF predictor currently supports 1, 2, 4, and 8-bit components only",
    ],
    ["an unknown predictor", Uint8Array.from([1]), "<< /Predictor 7 >>", "Unsupported predictor 7"],
  ])("refuses %s", (_name, data, p, message) => {
    expect(() => applyPredictor(data, parms(p))).toThrow(message);
  });

  it("runs after Flate inside a stream", async () => {
    const data = zlibSync(rows(2, [1, 2], [1, 1]));
    expect([...(await decode(stream("/FlateDecode", data, "<< /Predictor 15 /Columns 2 >>")))]).toEqual([1, 2, 2, 3]);
  });
});

describe("browser runtime", () => {
  it("inflates Flate only and decodes only DCT images, saying what the platform lacks", async () => {
    const { browserPdfRuntime, defaultPdfRuntime } = await import("./pdf-runtime");
    const data = zlibSync(latin1Encode("abc"));
    expect(text(await browserPdfRuntime.decodeFilter!("Fl", data, { maxBytes: 10 }))).toBe("abc");
    await expect(browserPdfRuntime.decodeFilter!("LZWDecode", data, { maxBytes: 10 })).rejects.toThrow(
      "Unsupported stream filter LZWDecode",
    );
    await expect(browserPdfRuntime.decodeImage!("JPXDecode", data)).rejects.toThrow(
      "Unsupported image filter JPXDecode",
    );
    // Node has no image bitmaps: the parser then runs without a runtime.
    await expect(browserPdfRuntime.decodeImage!("DCT", data)).rejects.toThrow(
      "This browser does not expose createImageBitmap",
    );
    expect(defaultPdfRuntime()).toBeUndefined();
  });
});
