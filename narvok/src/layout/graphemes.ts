// Grapheme clusters of the texts the layout measures. Every call of Intl.Segmenter's `segment` in JavaScriptCore
// holds a copy of ICU's break iterator (about 2.5 KB) outside the collector's view until the result is collected,
// which the collector, not seeing that memory, puts off: a paragraph of a megabyte, segmented word by word, once
// took the page's process past a gigabyte. Text in which every code unit is a cluster of its own (Latin, Greek,
// Cyrillic, CJK ideographs, kana, Hangul syllables, their punctuation) is therefore split without the segmenter.

// Code units that never join a neighbour into one cluster: no combining or enclosing mark, no joiner or variation
// selector, no surrogate, no carriage return (which joins a line feed), no Hangul jamo, no prepended or spacing
// mark. U+302A–U+302F, U+3099–U+309A and U+FF9E–U+FF9F are combining marks inside CJK blocks, hence the gaps.
const SINGLE_UNIT_CLUSTERS =
  /^[\t\n\x20-\x7e\u00a0-\u02ff\u0370-\u0482\u048a-\u052f\u2010-\u2027\u2030-\u205e\u3000-\u3029\u3030-\u3098\u309b-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7a3\uff01-\uff9d]*$/;

let segmenter: Intl.Segmenter | undefined;

/** Whether each UTF-16 code unit of `text` is a cluster of its own, so no segmenter is needed for it. */
export function isSingleUnitClusterText(text: string): boolean {
  return SINGLE_UNIT_CLUSTERS.test(text);
}

/** The grapheme clusters of `text`, in order. */
export function graphemesOf(text: string): string[] {
  if (isSingleUnitClusterText(text)) return text.split("");
  segmenter ??= new Intl.Segmenter(undefined, { granularity: "grapheme" });
  return Array.from(segmenter.segment(text), (s) => s.segment);
}

/** How many grapheme clusters `text` holds. */
export function graphemeCountOf(text: string): number {
  return isSingleUnitClusterText(text) ? text.length : graphemesOf(text).length;
}
