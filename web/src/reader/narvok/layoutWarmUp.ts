// The engine's text layout runs slowly the first time a page uses it: the word and grapheme segmenters are made
// and load their break rules, the canvas takes the reading font, and the layout's code runs before the script
// engine has compiled it. A cold open paid all of that inside its first screen's preparation, while the page sat
// waiting for the book's bytes. The warm-up lays out two short paragraphs in the reading font and style while the
// book loads, and keeps nothing of them but what the engine itself keeps (its measurements of those few words).
import type { Block, ReaderStyles } from "narvok/renderer";

type RendererModule = typeof import("narvok/renderer");

const SAMPLE = [
  "Warm light fell over quiet rooms; a clock, a chair, and the long road north — “Who’s there?” she asked.",
  "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich, 1234567890 (année, naïve, façade).",
];

const paragraph = (text: string, index: number): Block => ({
  id: `warm-up-${index}`,
  type: "paragraph",
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments: [{ text, style: {}, source: {} }],
});

/** Prepares and lays out the sample in the styles' font, at a column's width; returns the lines it made. */
export function warmTextLayout(engine: RendererModule, styles: ReaderStyles): number {
  const normalized = engine.normalizeReaderStyles(styles);
  const prepared = engine.prepareBlocks(SAMPLE.map(paragraph), { baseStyle: engine.baseTextStyle(normalized) });
  const lineHeight = engine.lineHeightPixels(normalized);
  return engine.layout(prepared, { inlineSize: 320, lineHeight, blockGap: lineHeight / 2 }).length;
}
