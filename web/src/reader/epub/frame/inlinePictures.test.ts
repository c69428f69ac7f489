// A section's pictures as its frame decodes them: inline ones however the address is spelled, and all of them
// bounded together, and the sections a scrolled flow holds at once sharing their total.
import { describe, expect, it } from "vitest";
import {
  MAX_PICTURE_PIXELS,
  MAX_SECTION_PICTURE_PIXELS,
  refusedPictureUrl,
  SectionPictureBudget,
  SharedPictureTotal,
} from "narvok/pictures";
import { holdSectionPictures } from "../layout/book";
import type { EpubBook } from "../types";
import { boundInlinePictures, boundSheetPictures, SectionPictures } from "./inlinePictures";

const XHTML = 'xmlns="http://www.w3.org/1999/xhtml"';
const section = (body: string) => `<html ${XHTML}><head><title>t</title></head><body>${body}</body></html>`;
const parsed = (markup: string) => new DOMParser().parseFromString(markup, "application/xhtml+xml");
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const png64 = (side: number) =>
  btoa(
    String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52) +
      String.fromCharCode(...be32(side), ...be32(side), 8, 6, 0, 0, 0),
  );
const huge = png64(23000);
const ours = refusedPictureUrl();

describe("inline pictures past the bound in a sheet", () => {
  it.each([
    ["a url token", `p { background: url(data:image/png;base64,${huge}) }`],
    ["the scheme and the function in capitals", `p { background: URL(DATA:image/png;base64,${huge}) }`],
    ["the scheme's first letter a CSS escape", `p { background: url(\\64 ata:image/png;base64,${huge}) }`],
    ["the function's name escaped", `p { background: \\75 rl(data:image/png;base64,${huge}) }`],
    ["inside image-set()", `p { background: image-set("data:image/png;base64,${huge}" 1x) }`],
    ["a string escaped within", `p { background: url('da\\ta:image/png;base64,${huge}') }`],
    ["the base64's first letter percent-encoded", `p { background: url(data:image/png;base64,%69${huge.slice(1)}) }`],
    ["declared as an octet stream", `p { background: url(data:application/octet-stream;base64,${huge}) }`],
  ])("are replaced, %s", (_name, css) => {
    const bounded = boundSheetPictures(css);
    expect(bounded).not.toContain(huge.slice(8, 60));
    expect(bounded).toContain(ours);
    expect(bounded.startsWith("p { background: ")).toBe(true);
  });

  it("leaves the sheet as written where nothing passes the bound", () => {
    const css = `/* url(data:image/png;base64,${huge}) */ h1 { background: url("data:image/png;base64,${png64(100)}") }`;
    expect(boundSheetPictures(css)).toBe(css);
  });
});

describe("inline pictures past the bound in markup", () => {
  it("are replaced in any attribute that loads one, however the scheme is written", async () => {
    const doc = parsed(
      section(
        `<img id="caps" src="DATA:image/png;base64,${huge}"/>` +
          `<img id="tab" src="da&#9;ta:image/png;base64,${huge}"/>` +
          `<img id="set" srcset="data:image/png;base64,${png64(10)} 1x, data:image/png;base64,${huge} 2x"/>` +
          `<video id="poster" poster=" data:image/png;base64,${huge}"/>` +
          `<svg xmlns="http://www.w3.org/2000/svg"><style>rect { fill: url(\\64 ata:image/png;base64,${huge}) }</style></svg>`,
      ),
    );
    await boundInlinePictures(doc);
    const byId = (id: string) => doc.getElementById(id)!;
    expect(byId("caps").getAttribute("src")).toBe(ours);
    expect(byId("tab").getAttribute("src")).toBe(ours);
    expect(byId("poster").getAttribute("poster")).toBe(ours);
    expect(byId("set").getAttribute("srcset")).toBe(`data:image/png;base64,${png64(10)} 1x, ${ours} 2x`);
    expect(doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "style")[0]!.textContent).toContain(ours);
    expect(doc.documentElement.outerHTML).not.toContain(huge.slice(8, 60));
  });
});

describe("a section's pictures together", () => {
  it("show in the section's order until their total, then ours for each distinct one past it", async () => {
    // Sixteen distinct pictures each at the bound, declared 10 x 10, and one of them named twice.
    const distinct = (i: number) => `data:image/png;base64,${png64(8192 - i)}`;
    const images = Array.from(
      { length: 16 },
      (_, i) => `<img id="p${i}" src="${distinct(i)}" width="10" height="10"/>`,
    );
    const doc = parsed(section(images.join("") + `<img id="again" src="${distinct(0)}"/>`));
    await boundInlinePictures(doc);
    const shown = Array.from({ length: 16 }, (_, i) => doc.getElementById(`p${i}`)!.getAttribute("src") !== ours);
    const fit = Math.floor(MAX_SECTION_PICTURE_PIXELS / MAX_PICTURE_PIXELS);
    expect(shown).toEqual(Array.from({ length: 16 }, (_, i) => i < fit));
    expect(doc.getElementById("again")!.getAttribute("src")).toBe(distinct(0));
  });

  it("count the archive's pictures by what their members cost, and a sheet's with them", async () => {
    const photo = 8000 * 5000;
    const members = new Map([
      ["img/a.jpg", photo],
      ["img/b.jpg", photo],
      ["img/c.jpg", photo],
    ]);
    const pictures = new SectionPictures((url) => (url.startsWith("blob:book/") ? photo : undefined));
    // A sheet parked before the markup is looked at takes its share first.
    const sheet = pictures.sheet('div { background: url("blob:book/d") }');
    expect(sheet).toBe('div { background: url("blob:book/d") }');
    const doc = parsed(
      section('<img id="a" src="img/a.jpg"/><img id="b" src="img/b.jpg"/><img id="c" src="img/c.jpg"/>'),
    );
    const asked: string[] = [];
    await boundInlinePictures(doc, pictures, async (address) => {
      asked.push(address);
      return members.get(address);
    });
    expect(asked).toEqual(["img/a.jpg", "img/b.jpg", "img/c.jpg"]);
    const src = (id: string) => doc.getElementById(id)!.getAttribute("src");
    const fit = Math.floor(MAX_SECTION_PICTURE_PIXELS / photo) - 1;
    expect(["a", "b", "c"].map(src)).toEqual(
      ["img/a.jpg", "img/b.jpg", "img/c.jpg"].map((p, i) => (i < fit ? p : ours)),
    );
    // Past the total, a later sheet's picture is ours too; one the section already shows stays itself.
    expect(pictures.sheet('p { background: url("blob:book/e") }')).toBe(`p { background: url("${ours}") }`);
    expect(pictures.sheet('p { background: url("blob:book/d") }')).toBe('p { background: url("blob:book/d") }');
  });
});

describe("the pictures of the sections a flow holds at once", () => {
  // Three chapters of five photographs of 4,000 x 3,000 each: 60 million pixels a chapter, under a section's total
  // alone, past it for any two together.
  const photo = 4000 * 3000;
  const chapter = (n: number) =>
    parsed(section(Array.from({ length: 5 }, (_, i) => `<img id="p${i}" src="img/c${n}p${i}.jpg"/>`).join("")));
  const shown = (doc: Document) =>
    Array.from({ length: 5 }, (_, i) => doc.getElementById(`p${i}`)!.getAttribute("src") !== ours);
  const load = async (total: SharedPictureTotal, n: number) => {
    const doc = chapter(n);
    await boundInlinePictures(doc, new SectionPictures(undefined, total.budget(n)), async () => photo);
    return shown(doc);
  };

  it("share one total, and a chapter whose view is taken down gives its pixels back", async () => {
    const total = new SharedPictureTotal();
    const fit = Math.floor(MAX_SECTION_PICTURE_PIXELS / photo);
    const letGo = [0, 1, 2].map((n) => total.open(n));
    expect(await load(total, 0)).toEqual([true, true, true, true, true]);
    // The next chapter, on screen beside it, takes what is left.
    expect(await load(total, 1)).toEqual(Array.from({ length: 5 }, (_, i) => i < fit - 5));
    expect(await load(total, 2)).toEqual([false, false, false, false, false]);
    // The first chapter scrolled out of the flow: the third, loaded again, shows what the first held.
    letGo[0]!();
    letGo[0]!();
    total.open(2);
    expect(await load(total, 2)).toEqual([true, true, true, true, true]);
    // A chapter loaded for no view (the page count's walk) is bounded alone; one let go takes nothing.
    expect(await load(total, 7)).toEqual([true, true, true, true, true]);
    const late = total.budget(1)!;
    letGo[1]!();
    expect(late.take(1)).toBe(false);
  });

  it("are taken again when a view shows a chapter whose document epub.js kept, or judged anew past the total", () => {
    const total = new SharedPictureTotal();
    // A chapter kept loaded holds its 60 million pixels under a share let go; shown again, it takes them anew.
    const letGo = total.open(0);
    const kept = new SectionPictures(undefined, total.budget(0));
    expect(kept.address("img/a.jpg", 60_000_000)).toBe("img/a.jpg");
    letGo();
    total.open(1);
    expect(kept.moveTo(total.budget(1)!)).toBe(true);
    const squeezed = new SectionPictures(undefined, total.budget(1));
    expect(squeezed.address("img/b.jpg", 30_000_000)).toBe(ours);
    expect(kept.moveTo(new SectionPictureBudget())).toBe(true);
    // One that showed a picture as ours for want of room is judged anew, whatever room the next share has.
    expect(squeezed.moveTo(new SectionPictureBudget())).toBe(false);
    // Through the book's own total: a kept document without its pictures' record is loaded again; a chapter not
    // loaded is left to its load.
    const book = {} as unknown as EpubBook;
    const unloaded: number[] = [];
    const doc = parsed(section("<p>kept</p>"));
    holdSectionPictures(book, { index: 3, document: doc, contents: {}, unload: () => unloaded.push(3) });
    expect(holdSectionPictures(book, { index: 4, unload: () => unloaded.push(4) })).toBeTypeOf("function");
    expect(unloaded).toEqual([3]);
  });
});

