// Which sections scrolled flow gives the reading area's height: covers sized by percentages as books write them
// (fitted as a page of one picture), text whose root or body asks a percentage (a root at least that high), and the
// sections it leaves alone. Each document is a frame's, with its sheets in, as the page sees it when it loads.
import { afterEach, describe, expect, it } from "vitest";
import {
  CAPPED_PICTURE_RULES,
  FITTED_PICTURE_ATTRIBUTE,
  fitPercentageHeights,
  PICTURE_WRAPPER_ATTRIBUTE,
  PICTURE_SECTION_RULES,
  TEXT_SECTION_RULES,
} from "./pageHeight";
import { PAGE_HEIGHT_PROPERTY } from "../frame/styles";
import { PICTURE_PAGE_CLASS } from "../package/spine";

const SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%" viewBox="0 0 600 900"><image width="600" ' +
  'height="900" href="cover.png"/></svg>';

function section(css: string, body: string, bodyClass = ""): Document {
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  const doc = frame.contentDocument!;
  doc.documentElement.innerHTML = `<head><style>${css}</style></head><body class="${bodyClass}">${body}</body>`;
  return doc;
}

const added = (doc: Document) => doc.querySelector("style[data-brelm-page-height]")?.textContent ?? null;

afterEach(() => document.body.replaceChildren());

describe("fitPercentageHeights", () => {
  it.each([
    [
      "root and body at 100 %, the picture's max-height at 100 %",
      "html, body { height: 100%; } img { max-height: 100%; }",
      '<img src="c.png"/>',
    ],
    ["the SVG wrapper at 100 % of a 100 % body", "body { height: 100%; margin: 0; }", SVG],
    [
      "a 100 % block holding a picture 100 % high",
      "div { height: 100%; } img { height: 100%; }",
      '<div><img src="c.png"/></div>',
    ],
    ["a picture asking its height by its attribute", "", '<p><img src="c.png" height="100%"/></p>'],
    ["a cover with a hidden title", "img { height: 100%; } h1 { display: none; }", '<h1>Cover</h1><img src="c.png"/>'],
    ["a cover asking its height in a media rule", "@media all { img { max-height: 95%; } }", '<img src="c.png"/>'],
  ])("%s is fitted as a page of one picture", (_name, css, body) => {
    const doc = section(css, body);
    fitPercentageHeights(doc, 780);
    expect(added(doc)).toBe(PICTURE_SECTION_RULES);
    expect(doc.querySelectorAll(`[${FITTED_PICTURE_ATTRIBUTE}]`)).toHaveLength(1);
    expect(doc.querySelector(`[${FITTED_PICTURE_ATTRIBUTE}]`)?.localName).toMatch(/^(img|svg)$/);
    expect(doc.documentElement.style.getPropertyValue(PAGE_HEIGHT_PROPERTY)).toBe("780px");
  });

  it.each([
    ["root and body at 100 %", "html, body { height: 100%; }", "<p>Part one</p>"],
    ["a picture beside text", "body { min-height: 100%; }", '<img src="c.png"/><p>A caption that shows.</p>'],
  ])("text whose %s gets a root the reading area's height at least", (_name, css, body) => {
    const doc = section(css, body);
    fitPercentageHeights(doc, 780);
    expect(added(doc)).toBe(TEXT_SECTION_RULES);
    expect(doc.querySelector(`[${FITTED_PICTURE_ATTRIBUTE}]`)).toBeNull();
  });

  // An advertisement plate after a cover kept out of the reading order, a plate between chapters, a picture the book
  // sizes in pixels: none is a cover, each is a page of its own picture, kept at its size up to the page's.
  it.each([
    ["a picture at its natural size", "", '<img src="ad.png" alt="Advertisement"/>', false],
    ["a picture in a wrapper", "", '<div class="plate"><p><img src="plate.png"/></p></div>', false],
    ["a picture sized in pixels", "img { height: 400px; width: 50%; }", '<img src="c.png"/>', false],
    ["the same in paginated flow", "", '<img src="ad.png"/>', true],
  ])("a section of %s, not a cover, is one page high with its picture capped", (_name, css, body, paginated) => {
    const doc = section(css, body);
    fitPercentageHeights(doc, 780, { cover: false, paginated });
    expect(added(doc)).toBe(CAPPED_PICTURE_RULES);
    expect(doc.querySelector(`[${FITTED_PICTURE_ATTRIBUTE}]`)?.getAttribute(FITTED_PICTURE_ATTRIBUTE)).toBe("capped");
    // Every block between the picture and the body loses its block margins, which would add to the page's height.
    const wrappers = Array.from(doc.querySelectorAll(`[${PICTURE_WRAPPER_ATTRIBUTE}]`)).map((e) => e.localName);
    expect(wrappers).toEqual(body.includes("<div") ? ["div", "p"] : []);
    expect(doc.documentElement.style.getPropertyValue(PAGE_HEIGHT_PROPERTY)).toBe("780px");
  });

  it("a cover in paginated flow fills the page; text there is left alone", () => {
    const cover = section("", '<img src="cover.png"/>');
    fitPercentageHeights(cover, 700, { cover: true, paginated: true });
    expect(added(cover)).toBe(PICTURE_SECTION_RULES);
    const text = section("html, body { height: 100%; }", "<p>Part one</p>");
    fitPercentageHeights(text, 700, { paginated: true });
    expect(added(text)).toBeNull();
  });

  it.each([
    ["a chapter of text", "p { margin: 1em; }", "<p>Text</p><p>More text</p>", ""],
    ["two pictures at 100 %", "img { height: 100%; }", '<img src="a.png"/><img src="b.png"/>', ""],
    ["a text picture at 100 %", "img { height: 100%; }", '<p>Caption</p><img src="a.png"/>', ""],
    ["a page made for a picture spine item", "img { height: 100%; }", '<img src="a.png"/>', PICTURE_PAGE_CLASS],
  ])("%s is left alone", (_name, css, body, bodyClass) => {
    const doc = section(css, body, bodyClass);
    fitPercentageHeights(doc, 780);
    expect(added(doc)).toBeNull();
    expect(doc.documentElement.getAttribute("style")).toBeNull();
  });
});
