// A book's style sheets on the road epub.js gives a section: parsed as XHTML, serialised, parsed again as HTML by
// the frame (srcdoc). Rules with ">", "<" and "&" must come out as written; alternate sheets stay off.
import { describe, expect, it } from "vitest";
import { linkedSheetPath, MAX_IMPORT_DEPTH, parkBookSheets, unparkBookSheets } from "./sheets";

const SHEET = 'p > span { display: block; }\n.a[title="x&y"] { color: red; }';
const OWN = 'li > em::after { content: "<&>"; }';

const section = (head: string) =>
  new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title>${head}</head><body><p><span>a</span></p></body></html>`,
    "application/xhtml+xml",
  );

/** What the frame holds: the section serialised as epub.js does and parsed as the frame's srcdoc is. */
function inFrame(doc: Document): Document {
  return new DOMParser().parseFromString(new XMLSerializer().serializeToString(doc), "text/html");
}

describe("linked style sheets", () => {
  it.each([
    ["/OEBPS/text/ch1.xhtml", "../styles/book.css", "/OEBPS/styles/book.css"],
    ["OEBPS/ch1.xhtml", "book.css", "/OEBPS/book.css"],
    ["/OEBPS/ch1.xhtml", "https://example.com/x.css", undefined],
    ["/OEBPS/ch1.xhtml", "//example.com/x.css", undefined],
    ["/OEBPS/ch1.xhtml", "", undefined],
  ])("%s links %s", (sectionUrl, href, expected) => {
    expect(linkedSheetPath(sectionUrl, href)).toBe(expected);
  });

  it("reach the frame as written, in document order, the section's own <style> among them", async () => {
    const doc = section(
      `<link rel="stylesheet" href="../css/a.css" media="screen"/><style>${OWN.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</style>` +
        '<link rel="icon" href="i.png"/>',
    );
    const read: string[] = [];
    await parkBookSheets(
      doc,
      "/OEBPS/text/ch1.xhtml",
      async (path) => {
        read.push(path);
        return path === "/OEBPS/css/a.css" ? `${SHEET} p { background: url(../img/p.png); }` : undefined;
      },
      (css, path) => (path === "/OEBPS/css/a.css" ? css.replace("../img/p.png", "blob:app://x/1") : css),
    );
    expect(read).toEqual(["/OEBPS/css/a.css"]);
    const frame = inFrame(doc);
    unparkBookSheets(frame);
    const styles = Array.from(frame.querySelectorAll("style"));
    expect(styles.map((style) => style.textContent)).toEqual([`${SHEET} p { background: url(blob:app://x/1); }`, OWN]);
    expect(styles[0]!.getAttribute("media")).toBe("screen");
    expect(styles.some((style) => style.hasAttribute("data-brelm-sheet"))).toBe(false);
    // The frame's own parser takes the rules as they are: the child combinator survives.
    expect(frame.querySelectorAll("link")).toHaveLength(1);
  });

  it("leave alternate, missing and outside sheets off", async () => {
    const doc = section(
      '<link rel="alternate stylesheet" href="horizontal.css" title="横"/><link rel="stylesheet" href="gone.css"/>' +
        '<link rel="Stylesheet" href="https://example.com/x.css"/><link rel="stylesheet" href="vertical.css"/>',
    );
    const read: string[] = [];
    await parkBookSheets(
      doc,
      "/OEBPS/ch1.xhtml",
      async (path) => {
        read.push(path);
        return path === "/OEBPS/vertical.css" ? "html { writing-mode: vertical-rl; }" : undefined;
      },
      (css) => css,
    );
    expect(read).toEqual(["/OEBPS/gone.css", "/OEBPS/vertical.css"]);
    const frame = inFrame(doc);
    unparkBookSheets(frame);
    expect(Array.from(frame.querySelectorAll("style"), (style) => style.textContent)).toEqual([
      "html { writing-mode: vertical-rl; }",
    ]);
    expect(frame.querySelectorAll("link")).toHaveLength(0);
  });
});

describe("imported style sheets", () => {
  // A linked sheet importing fonts (which imports back), a print sheet and one missing; the section's own <style>
  // imports too. Each imported sheet's URLs are swapped relative to the imported sheet itself.
  const FILES: Record<string, string> = {
    "/OEBPS/css/book.css":
      '@import url("fonts/fonts.css");\n@import "print.css" print;\n@import "gone.css";\n' +
      '@namespace epub "http://www.idpf.org/2007/ops";\naside[epub|type~="footnote"] { display: none; }',
    "/OEBPS/css/fonts/fonts.css": '@import "../book.css";\n@font-face { font-family: Book; src: url(book.woff); }',
    "/OEBPS/css/print.css": "p { orphans: 3; }",
    "/OEBPS/text/own.css": "h1 { margin: 0; }",
  };
  const read = async (path: string) => FILES[path];
  const swap = (css: string, path: string) => css.replace("url(book.woff)", `url(blob:${path})`);

  async function parked(head: string): Promise<Array<{ css: string | null; media: string | null }>> {
    const doc = section(head);
    await parkBookSheets(doc, "/OEBPS/text/ch1.xhtml", read, swap);
    const frame = inFrame(doc);
    unparkBookSheets(frame);
    return Array.from(frame.querySelectorAll("style"), (style) => ({
      css: style.textContent,
      media: style.getAttribute("media"),
    }));
  }

  it("come before the sheet that imports them, loops and missing sheets left out", async () => {
    expect(await parked('<link rel="stylesheet" href="../css/book.css"/>')).toEqual([
      { css: "@font-face { font-family: Book; src: url(blob:/OEBPS/css/fonts/fonts.css); }", media: null },
      { css: "p { orphans: 3; }", media: "print" },
      {
        css: '@namespace epub "http://www.idpf.org/2007/ops";\naside[epub\\:type~="footnote"] { display: none; }',
        media: null,
      },
    ]);
  });

  it("keep the import's media inside the element's own", async () => {
    const sheets = await parked('<link rel="stylesheet" href="../css/book.css" media="screen"/>');
    expect(sheets[1]).toEqual({ css: "@media print {\np { orphans: 3; }\n}", media: "screen" });
  });

  it("are read for a section's own <style> too, relative to the section", async () => {
    expect(await parked('<style>@import "own.css";\np { margin: 1em; }</style>')).toEqual([
      { css: "h1 { margin: 0; }", media: null },
      { css: "p { margin: 1em; }", media: null },
    ]);
  });

  it("stop at the depth bound however long the chain", async () => {
    const chain: Record<string, string> = {};
    for (let n = 0; n < 20; n++) chain[`/OEBPS/s${n}.css`] = `@import "s${n + 1}.css";\n.s${n} {}`;
    const doc = section('<link rel="stylesheet" href="s0.css"/>');
    const asked: string[] = [];
    await parkBookSheets(doc, "/OEBPS/ch1.xhtml", async (path) => (asked.push(path), chain[path]), (css) => css);
    expect(asked.length).toBeLessThanOrEqual(MAX_IMPORT_DEPTH + 2);
    expect(doc.querySelectorAll("style").length).toBe(asked.length);
  });
});
