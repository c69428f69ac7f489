// A section counted as the frame's HTML parser builds it, its inline pictures bounded, and its animations settled.
import { describe, expect, it, vi } from "vitest";
import { countMarkup, MAX_SECTION_ELEMENTS } from "../../shared/markupBounds";
import { frameBuildWithinBounds, frameElementCount, tooMuchToParse } from "./build";
import { boundInlinePictures, boundSheetPictures } from "./inlinePictures";
import { settleDocument } from "./settle";

const XHTML = 'xmlns="http://www.w3.org/1999/xhtml"';
const section = (body: string) => `<html ${XHTML}><head><title>t</title></head><body>${body}</body></html>`;
const parsed = (markup: string) => new DOMParser().parseFromString(markup, "application/xhtml+xml");
const repeat = (count: number, make: (n: number) => string) =>
  Array.from({ length: count }, (_, n) => make(n)).join("");

// Formatting elements, each of its own attributes (HTML's tree builder keeps three alike at most), open around
// blocks that close them: the frame's parser opens all of them again in each block.
const opened = (count: number) => repeat(count, (n) => `<b class="c${n}">`);
const closed = (count: number) => "</b>".repeat(count);
// The tests' section bound, a tenth of the page's, so that the test DOM's parser builds their sections quickly.
const BOUND = MAX_SECTION_ELEMENTS / 10;
const RECREATING = section(`<p>${opened(50)}${repeat(120, () => "<p>x</p>")}${closed(50)}</p>`);
const CLOSED_FIRST = section(`<p>${opened(50)}x${closed(50)}</p>${repeat(120, () => "<p>x</p>")}`);
// A long chapter inside one italic: nothing closes the <i>, so nothing is opened again, however many it holds.
const WRAPPED = section(`<div><i>${repeat(3_000, () => "<p>x</p>")}</i></div>`);

describe("the frame's document as its parser builds it", () => {
  it.each([
    ["formatting elements a block closes, opened again in each later block", RECREATING, false],
    ["the same elements, closed before the blocks", CLOSED_FIRST, true],
    ["a long chapter inside one formatting element", WRAPPED, true],
  ])("%s", (_name, markup, within) => {
    const counted = countMarkup(markup)!;
    expect(counted.elements).toBeLessThan(BOUND);
    expect(frameBuildWithinBounds(parsed(markup), counted, BOUND)).toBe(within);
  });

  it("counts what the frame builds, six thousand elements of under two hundred", () => {
    expect(countMarkup(RECREATING)!.elements).toBeLessThan(200);
    expect(frameElementCount(parsed(RECREATING))).toBeGreaterThan(6_000);
  });

  // Under the tests' bound, as the parse of deep markup in the test DOM takes seconds for each thousand levels.
  it("never parses where the markup alone says its re-created elements could be many times the bound", () => {
    const markup = section(`<p>${opened(200)}${repeat(400, () => "<p>x</p>")}${closed(200)}</p>`);
    const counted = countMarkup(markup)!;
    expect(counted.elements).toBeLessThan(BOUND);
    expect(tooMuchToParse(counted, BOUND)).toBe(true);
    const doc = parsed(markup);
    const parse = vi.spyOn(DOMParser.prototype, "parseFromString");
    expect(frameBuildWithinBounds(doc, counted, BOUND)).toBe(false);
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
  });

  it("counts formatting elements an HTML section leaves open as open in every later block", () => {
    const markup = `<html><body>${repeat(200, (n) => `<font id="f${n}">`)}${repeat(200, () => "<p>x</p>")}</body></html>`;
    expect(countMarkup(markup, undefined, undefined, { html: true })!.recreatable).toBeGreaterThanOrEqual(200 * 200);
    expect(countMarkup(section("<p><b>a</b> <i>b</i></p>"))!.recreatable).toBeLessThan(5);
  });
});

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const pngUrl = (side: number) =>
  `data:image/png;base64,${btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, ...be32(side), ...be32(side), 8, 6, 0, 0, 0))}`;

describe("pictures a section carries inline", () => {
  it("replaces those past the bound in pictures, SVG images and styles, and keeps the rest", async () => {
    const doc = parsed(
      section(
        `<img id="huge" src="${pngUrl(23000)}" width="10" height="10"/><img id="cover" src="${pngUrl(3000)}"/>` +
          `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">` +
          `<image id="svg" xlink:href="${pngUrl(23000)}" width="10" height="10"/></svg>` +
          `<div id="styled" style="background: url('${pngUrl(23000)}')">x</div>`,
      ),
    );
    await boundInlinePictures(doc);
    const replaced = (value: string | null | undefined) => value?.startsWith("data:image/svg+xml");
    expect(replaced(doc.getElementById("huge")?.getAttribute("src"))).toBe(true);
    expect(doc.getElementById("cover")?.getAttribute("src")).toBe(pngUrl(3000));
    expect(replaced(doc.getElementById("svg")?.getAttributeNS("http://www.w3.org/1999/xlink", "href"))).toBe(true);
    expect(doc.getElementById("styled")?.getAttribute("style")).toContain("data:image/svg+xml");
  });

  it("replaces a sheet's background past the bound", () => {
    const css = `p { background: url(${pngUrl(23000)}) } h1 { background: url("${pngUrl(100)}") }`;
    const bounded = boundSheetPictures(css);
    expect(bounded).toContain("data:image/svg+xml");
    expect(bounded).toContain(pngUrl(100));
  });
});

describe("a shown section settles", () => {
  it("stops its sheets' animations and transitions, running ones and SVG's own", () => {
    const doc = parsed(section(`<p>x</p><svg xmlns="http://www.w3.org/2000/svg"><circle r="1"/></svg>`));
    const running = { pause: vi.fn() };
    Object.assign(doc, { getAnimations: () => [running] });
    const svg = doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "svg")[0]!;
    const pauseAnimations = vi.fn();
    Object.assign(svg, { pauseAnimations });
    settleDocument(doc);
    settleDocument(doc);
    const sheets = Array.from(doc.getElementsByTagName("style"));
    expect(sheets).toHaveLength(1);
    expect(sheets[0]!.textContent).toMatch(/animation-play-state: paused !important; transition: none !important/);
    expect(running.pause).toHaveBeenCalled();
    expect(pauseAnimations).toHaveBeenCalled();
  });
});
