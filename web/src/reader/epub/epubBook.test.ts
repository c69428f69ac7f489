import { describe, expect, it } from "vitest";
import { inlineLinkedSheets, linkedSheetPath } from "./epubBook";

describe("linked style sheets", () => {
  it.each([
    ["/OEBPS/text/ch1.xhtml", "../styles/book.css", "/OEBPS/styles/book.css"],
    ["OEBPS/ch1.xhtml", "book.css", "/OEBPS/book.css"],
    ["/OEBPS/ch1.xhtml", "https://example.com/x.css", undefined],
    ["/OEBPS/ch1.xhtml", "//example.com/x.css", undefined],
    ["/OEBPS/ch1.xhtml", "", undefined],
  ])("%s links %s", (section, href, expected) => {
    expect(linkedSheetPath(section, href)).toBe(expected);
  });

  it("become <style> elements with their resource URLs replaced; a missing sheet is dropped", async () => {
    const doc = new DOMParser().parseFromString(
      '<html xmlns="http://www.w3.org/1999/xhtml"><head><link rel="stylesheet" href="../css/a.css" media="screen"/>' +
        '<link rel="stylesheet" href="gone.css"/><link rel="icon" href="i.png"/></head><body/></html>',
      "application/xhtml+xml",
    );
    const read: string[] = [];
    await inlineLinkedSheets(
      doc,
      "/OEBPS/text/ch1.xhtml",
      async (path) => {
        read.push(path);
        return path === "/OEBPS/css/a.css" ? "p { background: url(../img/p.png); }" : undefined;
      },
      (css, path) => (path === "/OEBPS/css/a.css" ? css.replace("../img/p.png", "blob:app://x/1") : css),
    );
    expect(read).toEqual(["/OEBPS/css/a.css", "/OEBPS/text/gone.css"]);
    const styles = doc.querySelectorAll("style");
    expect(styles).toHaveLength(1);
    expect(styles[0]!.textContent).toBe("p { background: url(blob:app://x/1); }");
    expect(styles[0]!.getAttribute("media")).toBe("screen");
    expect(doc.querySelectorAll("link")).toHaveLength(1);
  });
});
