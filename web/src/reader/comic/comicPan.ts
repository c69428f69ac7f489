// How far a zoomed or width-fitted page image may be dragged: no further than the part of the image that stands
// out of its stage on each side, so that no edge of the image ever comes inside the stage.
export interface Pan {
  x: number;
  y: number;
}

export const NO_PAN: Pan = Object.freeze({ x: 0, y: 0 });

function limit(value: number, bound: number): number {
  return Math.min(bound, Math.max(-bound, value));
}

/** The pan within what the spread area's images allow; the largest shown image sets the bounds. */
export function limitPan(wanted: Pan, area: HTMLElement, zoom: number): Pan {
  let maxX = 0;
  let maxY = 0;
  for (const stage of area.querySelectorAll<HTMLElement>(".comic-stage")) {
    const image = stage.querySelector<HTMLElement>(".comic-page-image");
    if (!image) continue;
    maxX = Math.max(maxX, (image.offsetWidth * zoom - stage.clientWidth) / 2);
    maxY = Math.max(maxY, (image.offsetHeight * zoom - stage.clientHeight) / 2);
  }
  return { x: limit(wanted.x, Math.max(0, maxX)), y: limit(wanted.y, Math.max(0, maxY)) };
}
