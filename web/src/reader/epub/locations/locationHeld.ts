// The location a shown position stands in, for the page number the location bar gives. epub.js's own lookup
// (locationFromCfi) answers where the position would be inserted among the locations' starts: the same number as
// the holding location's only when the position is that location's very start, one more anywhere after it. A page
// reached by a turn usually starts a location, a place kept across a reading-mode change almost never does, so the
// bar read one page ahead after every change of mode until the next turn.

/** The index of the section a CFI points into (its second step); undefined when it names none. */
function sectionOf(cfi: string): number | undefined {
  const step = /^epubcfi\(\/\d+\/(\d+)/.exec(cfi);
  return step ? Number(step[1]) / 2 - 1 : undefined;
}

/**
 * The index of the location among `locations` (range CFIs in book order, each from its start up to the next one's)
 * that holds `cfi`: the last whose start is not after it. A position in a section before that section's first
 * location starts (its first lines before any text, a page without text at its start) is that location's; a position
 * before every location is the first's. `compare` orders two CFIs (negative when the first comes first).
 */
export function heldLocation(locations: readonly string[], cfi: string, compare: (a: string, b: string) => number) {
  let low = 0;
  let high = locations.length;
  // The first location that starts after the position.
  while (low < high) {
    const middle = (low + high) >> 1;
    if (compare(locations[middle]!, cfi) <= 0) low = middle + 1;
    else high = middle;
  }
  const next = low;
  if (next === 0) return 0;
  const section = sectionOf(cfi);
  if (next < locations.length && section !== undefined && sectionOf(locations[next]!) === section) {
    const before = sectionOf(locations[next - 1]!);
    if (before !== undefined && before < section) return next;
  }
  return next - 1;
}
