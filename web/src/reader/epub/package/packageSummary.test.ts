import { describe, expect, it } from "vitest";
import { firstSectionUrl, MAX_SUMMARY_SPINE_ITEMS, MAX_SUMMARY_TEXT, readPackageSummary } from "./packageSummary";

const item = (idref: string, href: string, mediaType = "application/xhtml+xml", linear = true) => ({
  idref,
  href,
  mediaType,
  linear,
});
const summaryOf = (spine: unknown[], packagePath = "OEBPS/content.opf") => ({
  packagePath,
  file: { modifiedMillis: 1, sizeBytes: 2 },
  spine,
});

describe("readPackageSummary", () => {
  it("takes a well-formed summary within its bounds, at the bounds too", () => {
    const spine = Array.from({ length: MAX_SUMMARY_SPINE_ITEMS }, (_, n) =>
      item(`c${n}`, "x".repeat(MAX_SUMMARY_TEXT)),
    );
    const read = readPackageSummary(summaryOf(spine));
    expect(read?.spine).toHaveLength(MAX_SUMMARY_SPINE_ITEMS);
    expect(read?.file).toEqual({ modifiedMillis: 1, sizeBytes: 2 });
  });

  it.each([
    ["none", null],
    ["no package path", { ...summaryOf([]), packagePath: "" }],
    ["a fingerprint that is no count", { ...summaryOf([]), file: { modifiedMillis: -1, sizeBytes: 2 } }],
    ["a fingerprint missing", { ...summaryOf([]), file: undefined }],
    ["a spine that is no list", summaryOf({ length: 1 } as unknown as unknown[])],
    [
      "one item past the spine bound",
      summaryOf(Array.from({ length: MAX_SUMMARY_SPINE_ITEMS + 1 }, () => item("a", "a"))),
    ],
    ["an href past the text bound", summaryOf([item("a", "x".repeat(MAX_SUMMARY_TEXT + 1))])],
    ["an item of the wrong shape", summaryOf([{ idref: "a", href: "a", mediaType: "t", linear: "yes" }])],
  ])("refuses %s", (_, value) => {
    expect(readPackageSummary(value)).toBeUndefined();
  });
});

describe("firstSectionUrl", () => {
  const summary = readPackageSummary(
    summaryOf([
      item("cover", "cover.png", "image/png"),
      item("notes", "notes.xhtml", "application/xhtml+xml", false),
      item("c1", "Text/Chapter%201.xhtml"),
      item("c2", "../Shared/c2.xhtml", " Application/XHTML+XML "),
      item("gone", ""),
    ]),
  )!;

  it.each([
    ["a CFI's spine step", "epubcfi(/6/6[c1]!/4/2/1:0)", "/OEBPS/Text/Chapter%201.xhtml"],
    ["a CFI into a folder above the package's", "epubcfi(/6/8!/4)", "/Shared/c2.xhtml"],
    ["an href with its fragment", "Text/Chapter%201.xhtml#part", "/OEBPS/Text/Chapter%201.xhtml"],
    ["an href written unescaped", "Text/Chapter 1.xhtml", "/OEBPS/Text/Chapter%201.xhtml"],
    ["a non-linear item named by its href", "notes.xhtml", "/OEBPS/notes.xhtml"],
    ["a CFI past the spine", "epubcfi(/6/40!/4)", undefined],
    ["an item the manifest does not list", "epubcfi(/6/10!/4)", undefined],
    ["an href the spine does not list", "other.xhtml", undefined],
    ["an odd spine step", "epubcfi(/6/5!/4)", undefined],
  ])("%s", (_, target, expected) => {
    expect(firstSectionUrl(summary, target)).toBe(expected);
  });

  it("finds the first linear document when the place names none, and never a picture", () => {
    const picturesFirst = readPackageSummary(summaryOf([item("p", "p.png", "image/png"), item("c", "c.xhtml")]))!;
    // The first linear item is the picture, shown as a page of its own: the page reads nothing ahead then.
    expect(firstSectionUrl(picturesFirst, undefined)).toBeUndefined();
    const textFirst = readPackageSummary(summaryOf([item("c", "./c.xhtml")], "content.opf"))!;
    expect(firstSectionUrl(textFirst, undefined)).toBe("/c.xhtml");
  });
});
