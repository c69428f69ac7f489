// The reflowable renderer in the real web view: navigation across sections, the end of the book, resizes,
// contents entries, refused navigation and wheel gestures.
import { expect } from "chai";
import {
  createBrowserRenderer,
  type BrowserRenderer,
  type BrowserRendererOptions,
  type ReflowableLocation,
} from "narvok";
import { fb2Bytes, headingsBook, openFile } from "./books";
import { frames, sleep, test } from "./harness";

export function stage(width = 1200, height = 800): HTMLElement {
  const stage = document.getElementById("stage")!;
  stage.replaceChildren();
  stage.style.width = `${width}px`;
  stage.style.height = `${height}px`;
  return stage;
}

export function record(renderer: BrowserRenderer): ReflowableLocation[] {
  const seen: ReflowableLocation[] = [];
  renderer.on("relocate", (location) => seen.push(location as ReflowableLocation));
  return seen;
}

const reasons = (seen: ReflowableLocation[]) => seen.map((l) => `${l.index}:${l.reason}`);

async function threeChapters(options: Partial<BrowserRendererOptions> = {}, paragraphs = 14) {
  const book = await openFile(fb2Bytes(3, paragraphs), "three.fb2");
  const renderer = createBrowserRenderer({ container: stage(), styles: { fontSize: 18 }, ...options });
  renderer.open(book);
  return { book, renderer };
}

test("next and prev cross sections: a snap on arrival, then pages", async () => {
  const { renderer } = await threeChapters({ maxColumnCount: 1 });
  const seen = record(renderer);
  await renderer.goTo(0);
  expect(renderer.columnLayout.pageCount, "pages in a chapter").to.be.greaterThan(1);
  const pages = renderer.columnLayout.pageCount;
  for (let i = 0; i < pages; i++) await renderer.next();
  expect(reasons(seen)).to.deep.equal(["0:snap", ...Array(pages - 1).fill("0:page"), "1:snap"]);
  seen.length = 0;
  await renderer.prev();
  expect(reasons(seen)).to.deep.equal(["0:snap", "0:page"]);
  expect(renderer.pageIndex).to.equal(pages - 1);
  expect(seen[1]!.fraction).to.equal(1);
  renderer.destroy();
});

test("next() on the last page of the book emits nothing", async () => {
  const { renderer } = await threeChapters();
  await renderer.goTo(2);
  for (let i = 0; i < 50 && renderer.pageIndex < renderer.columnLayout.pageCount - 1; i++) await renderer.next();
  const seen = record(renderer);
  const before = renderer.getLocation();
  await renderer.next();
  expect(seen).to.have.length(0);
  expect(renderer.getLocation()).to.equal(before);
  renderer.destroy();
});

test("a resize from two columns to one keeps the section fraction", async () => {
  const { renderer } = await threeChapters();
  await renderer.goTo(1);
  expect(renderer.columnLayout.columns).to.equal(2);
  const target = Math.floor(renderer.columnLayout.pageCount / 2);
  while (renderer.pageIndex < target) await renderer.next();
  const before = renderer.getLocation()!.fraction;
  const seen = record(renderer);
  document.getElementById("stage")!.style.width = "620px";
  for (let i = 0; i < 40 && !seen.some((l) => l.reason === "resize"); i++) await sleep(25);
  expect(reasons(seen)).to.deep.equal(["1:resize"]);
  expect(renderer.columnLayout.columns).to.equal(1);
  const step = 1 / Math.max(1, renderer.columnLayout.pageCount - 1);
  expect(Math.abs(seen[0]!.fraction - before)).to.be.at.most(step / 2 + 1e-9);
  renderer.destroy();
});

test("an href's contents entry is reported once, then computed again", async () => {
  const renderer = createBrowserRenderer({ container: stage(), styles: {} });
  renderer.open(headingsBook());
  const seen = record(renderer);
  await renderer.goTo("s1#h3");
  expect(seen.map((l) => l.tocItem?.label)).to.deep.equal(["Three"]);
  renderer.applyPageScroll("again");
  expect(seen[1]!.tocItem?.label, "the heading that starts on this page").to.equal("Two");
  renderer.destroy();
});

test('goTo("unknown") does not move, and a refusing beforeNavigate stops only next and prev', async () => {
  let allow = true;
  const { renderer } = await threeChapters({ beforeNavigate: () => allow });
  await renderer.goTo(1);
  const seen = record(renderer);
  const at = renderer.getLocation();
  await renderer.goTo("unknown");
  expect(seen).to.have.length(0);
  expect(renderer.getLocation()).to.equal(at);
  allow = false;
  await renderer.next();
  await renderer.prev();
  expect(seen).to.have.length(0);
  await renderer.goTo(2);
  await renderer.goToFraction(0.1);
  expect(reasons(seen)).to.deep.equal(["2:snap", "0:snap", "0:fraction"]);
  renderer.destroy();
});

test("one wheel gesture turns one page", async () => {
  const { renderer } = await threeChapters();
  await renderer.goTo(0);
  const seen = record(renderer);
  const swipe = async () => {
    for (let i = 0; i < 25; i++) {
      renderer.scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: 40, cancelable: true, bubbles: true }));
      await sleep(12);
    }
    await sleep(260);
  };
  await swipe();
  expect(reasons(seen)).to.deep.equal(["0:page"]);
  await swipe();
  expect(reasons(seen)).to.deep.equal(["0:page", "0:page"]);
  expect(renderer.pageIndex).to.equal(2);
  const stray = new WheelEvent("wheel", { deltaY: 1, cancelable: true });
  renderer.scroller.dispatchEvent(stray);
  expect(stray.defaultPrevented, "paginated wheel never scrolls natively").to.equal(true);
  await frames();
  renderer.destroy();
});

test("scrolled mode pages by viewport heights and crosses into the next section", async () => {
  const { renderer } = await threeChapters({ layout: "scrolled" }, 40);
  await renderer.goTo(0);
  const seen = record(renderer);
  for (let i = 0; i < 200 && renderer.currentIndex === 0; i++) {
    await renderer.next();
    await frames(1);
  }
  expect(renderer.currentIndex).to.equal(1);
  expect(seen.filter((l) => l.reason === "scroll").length).to.be.greaterThan(1);
  expect(seen[seen.length - 1]!.reason).to.equal("snap");
  renderer.destroy();
});

test("a long chapter opened at its start shows its first part, then is laid out as a whole load lays it", async () => {
  const book = await openFile(fb2Bytes(2, 400), "long.fb2");
  const lineKeys = (r: BrowserRenderer) => r.lines.map((l) => `${l.top}|${l.text}`);
  for (const [layout, after] of [
    ["paginated", ["0:snap", "0:layout"]],
    ["scrolled", ["0:snap"]],
  ] as const) {
    const options = { container: stage(), styles: { fontSize: 18 }, layout };
    // Opened a pixel past its start, the chapter is prepared whole before it is shown.
    const whole = createBrowserRenderer(options);
    whole.open(book);
    await whole.loadSection(0, undefined, 1);
    const expected = lineKeys(whole);
    const pages = whole.columnLayout.pageCount;
    whole.destroy();

    const renderer = createBrowserRenderer(options);
    renderer.open(book);
    const seen = record(renderer);
    let shown: string[] = [];
    renderer.on("relocate", () => void (shown.length === 0 && (shown = lineKeys(renderer))));
    await renderer.goTo(0);
    expect(shown.length, `${layout}: lines at the first relocate`).to.be.within(2, expected.length / 3);
    expect(shown, `${layout}: the first part's lines are the whole layout's`).to.deep.equal(
      expected.slice(0, shown.length),
    );
    expect(lineKeys(renderer), layout).to.deep.equal(expected);
    expect(renderer.columnLayout.pageCount, layout).to.equal(pages);
    expect(reasons(seen), layout).to.deep.equal(after);
    renderer.destroy();
  }

  // A turn before the rest is prepared lays the whole chapter out first and turns within it.
  const renderer = createBrowserRenderer({ container: stage(), styles: { fontSize: 18 }, maxColumnCount: 1 });
  renderer.open(book);
  const seen = record(renderer);
  const first = new Promise((resolve) => renderer.on("relocate", resolve));
  const load = renderer.goTo(0);
  await first;
  await renderer.next();
  await load;
  expect(reasons(seen)).to.deep.equal(["0:snap", "0:page"]);
  expect(renderer.pageIndex).to.equal(1);
  expect(seen[1]!.fraction).to.equal(1 / (renderer.columnLayout.pageCount - 1));
  expect(renderer.columnLayout.pageCount).to.be.greaterThan(20);

  // A turn back into it goes to its last page at once, the chapter prepared whole.
  await renderer.goTo(1);
  seen.length = 0;
  await renderer.prev();
  expect(reasons(seen)).to.deep.equal(["0:snap", "0:page"]);
  expect(renderer.pageIndex).to.equal(renderer.columnLayout.pageCount - 1);
  renderer.destroy();
});
