// Where the reader stands in the vertical strip: the page box at the top of the viewport and how far down the
// original page the viewport top lies. The offset is measured on the uncropped page, so a position survives
// turning the margin cropping on or off and reads the same on another computer.
import type { DisplayInfo } from "./ComicPageImage";

export interface StripLocation {
  pageIndex: number;
  offsetY: number;
}

function clamp01(value: number): number {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

function pageBoxes(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(".comic-strip-page")];
}

function indexOf(box: HTMLElement): number {
  return Number(box.dataset.pageIndex ?? 0);
}

/** The location at the strip's current scroll position; nothing when the strip has no pages. */
export function measureStripLocation(
  container: HTMLElement,
  info: ReadonlyMap<number, DisplayInfo>,
): StripLocation | undefined {
  const boxes = pageBoxes(container);
  if (boxes.length === 0) return undefined;
  const top = container.scrollTop;
  const box =
    boxes.find((candidate) => candidate.offsetTop + candidate.offsetHeight > top + 1) ?? boxes[boxes.length - 1];
  const pageIndex = indexOf(box);
  const fraction = box.offsetHeight > 0 ? clamp01((top - box.offsetTop) / box.offsetHeight) : 0;
  const shown = info.get(pageIndex);
  const topRatio = shown?.topRatio ?? 0;
  const heightRatio = shown?.heightRatio ?? 1;
  return { pageIndex, offsetY: clamp01(topRatio + fraction * heightRatio) };
}

/** Scrolls the strip so that its top shows the location (within the shown part of the page). */
export function applyStripLocation(
  container: HTMLElement,
  location: StripLocation,
  info: ReadonlyMap<number, DisplayInfo>,
): void {
  const box = pageBoxes(container).find((candidate) => indexOf(candidate) === location.pageIndex);
  if (!box) return;
  const shown = info.get(location.pageIndex);
  const topRatio = shown?.topRatio ?? 0;
  const heightRatio = shown && shown.heightRatio > 0 ? shown.heightRatio : 1;
  const within = clamp01((location.offsetY - topRatio) / heightRatio);
  container.scrollTop = box.offsetTop + box.offsetHeight * within;
}
