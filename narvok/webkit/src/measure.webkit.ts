// Measuring in WebKitGTK: the profile the engine picks here, and fitted line widths against what the web view
// paints for Latin, CJK, emoji and letter-spaced lines. A screenshot of a laid-out page is kept as an artifact.
import { expect } from "chai";
import { createBrowserRenderer, getEngineProfile, type Block, type Book, type LayoutLine } from "narvok";
import { paragraphText } from "./books";
import { frames, log, screenshot, test } from "./harness";
import { stage } from "./renderer.webkit";

const paragraph = (id: string, text: string, letterSpacing?: number): Block => ({
  id,
  type: "paragraph",
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments: [{ text, style: letterSpacing ? { letterSpacing } : {}, source: {} }],
});

const bookOf = (blocks: Block[]): Book => ({ sections: [{ id: "only", size: 1000, getBlocks: async () => blocks }] });

test("the engine uses the WebKit profile in WebKitGTK", () => {
  expect(getEngineProfile().lineFitEpsilon).to.equal(1 / 64);
  expect(getEngineProfile().preferPrefixWidthsForBreakableRuns).to.equal(true);
});

/** Painted width of a rendered line: from the line box's left edge to the right edge of its last glyph. */
function paintedWidth(el: HTMLElement): number {
  const range = document.createRange();
  range.selectNodeContents(el);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0);
  if (rects.length === 0) return 0;
  const left = el.getBoundingClientRect().left;
  return Math.max(...rects.map((r) => r.right)) - left;
}

for (const [name, text, spacing] of [
  ["Latin", paragraphText(6, "latin"), 0],
  ["CJK", paragraphText(6, "cjk"), 0],
  ["emoji", paragraphText(6, "emoji"), 0],
  ["letter-spaced Latin", paragraphText(4, "latin"), 1.5],
  ["letter-spaced CJK", paragraphText(4, "cjk"), 2],
] as const) {
  test(`fitted widths of ${name} lines agree with painted widths`, async () => {
    const renderer = createBrowserRenderer({
      container: stage(900, 700),
      styles: { fontSize: 20, reflowablePageFit: "viewport", theme: "normal" },
      maxColumnCount: 1,
    });
    renderer.open(bookOf([paragraph("p", text, spacing || undefined)]));
    await renderer.goTo(0);
    await frames();
    const epsilon = getEngineProfile().lineFitEpsilon;
    const inlineSize = renderer.columnLayout.columnWidth - 2 * renderer.columnLayout.pagePaddingInline;
    const lines = renderer.lines.filter((l: LayoutLine) => l.kind === "text" && l.text);
    expect(lines.length).to.be.greaterThan(2);
    let worst = 0;
    for (const line of lines) {
      const el = renderer.content.querySelector<HTMLElement>(`[data-narvok-line-index="${line.index}"]`);
      if (!el) continue;
      const painted = paintedWidth(el);
      worst = Math.max(worst, Math.abs(painted - line.width));
      expect(painted, `line ${line.index} painted wider than the column`).to.be.at.most(inlineSize + epsilon);
    }
    log(`  ${name}: ${lines.length} lines, worst |painted - fitted| = ${worst.toFixed(4)} px (epsilon ${epsilon})`);
    // Painted runs are placed in 1/64 px layout units, one rounding per span edge.
    expect(worst).to.be.at.most(epsilon * 2 + 1e-6);
    renderer.destroy();
  });
}

test("a laid-out page of Latin and Chinese text (screenshot artifact)", async () => {
  const blocks: Block[] = [
    {
      ...paragraph("h", "第一章 · Chapter One"),
      type: "heading",
      segments: [{ text: "第一章 · Chapter One", style: { fontSize: 30, fontWeight: "700" }, source: {} }],
    },
    paragraph("p1", paragraphText(5, "latin")),
    paragraph("p2", paragraphText(4, "cjk")),
    paragraph("p3", paragraphText(3, "mixed")),
    paragraph("p4", paragraphText(3, "emoji")),
    paragraph("p5", paragraphText(6, "cjk")),
    paragraph("p6", paragraphText(6, "latin")),
  ];
  const renderer = createBrowserRenderer({ container: stage(1200, 800), styles: { fontSize: 19, theme: "normal" } });
  renderer.open(bookOf(blocks));
  await renderer.goTo(0);
  await frames(3);
  expect(renderer.columnLayout.pageFit).to.equal("paper");
  expect(renderer.content.querySelectorAll("[data-narvok-line-index]").length).to.be.greaterThan(20);
  expect(await screenshot("reflowable-page")).to.equal(true);
  renderer.destroy();
});
