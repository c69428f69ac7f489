// The chapter an EPUB note is filed under: the deepest contents entry at or before the selection in book order.
// A section with no entry of its own (a chapter split over several files, text after a part's title page) takes
// the chapter it continues; a section holding several chapters takes the one whose anchor comes before the note.

import type { TocEntry } from "./locators";
import { spineCopies } from "./navigation";

/**
 * The label of the entry a note at spine index `noteSpine` falls in; "" when none comes at or before it.
 * `precedes` says whether an anchor of the note's own section stands at or before the note.
 */
export function noteChapterTitle(
  toc: readonly TocEntry[],
  spineHrefs: readonly string[],
  noteSpine: number,
  precedes: (fragment: string) => boolean,
): string {
  let best: { spine: number; label: string } | undefined;
  for (const entry of toc) {
    if (entry.label === "") continue;
    // A document listed twice in the spine: the copy the reader passed last before the note.
    const spine = spineCopies(spineHrefs, entry.href)
      .filter((index) => index <= noteSpine)
      .pop();
    if (spine === undefined) continue;
    const fragment = entry.href.split("#")[1];
    if (spine === noteSpine && fragment && !precedes(fragment)) continue;
    // Later entries of one section win ties: the flattened contents list a parent before its children.
    if (!best || spine >= best.spine) best = { spine, label: entry.label.trim() };
  }
  return best?.label ?? "";
}

/** Whether an anchor of the selection's document stands at or before the selection's start. */
export function anchorPrecedes(range: Range): (fragment: string) => boolean {
  const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
  const byName = (name: string) => doc.getElementById(name) ?? doc.getElementsByName(name)[0] ?? null;
  return (fragment) => {
    let anchor = byName(fragment);
    try {
      anchor ??= byName(decodeURIComponent(fragment));
    } catch {
      // A malformed escape names nothing beyond what it says as written.
    }
    // An anchor the section lacks opens the section at its start, which is before any note in it.
    if (!anchor) return true;
    const start = doc.createRange();
    start.setStart(range.startContainer, range.startOffset);
    return start.comparePoint(anchor, 0) <= 0;
  };
}
