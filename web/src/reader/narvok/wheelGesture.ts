// Wheel gestures in paginated flow: the deltas of one gesture (events less than 110 ms apart) add up, and once their
// sum reaches 32 px one page is turned and the rest of the gesture is consumed, so a trackpad's stream of small
// events turns exactly one page. Line-mode deltas count 16 px a line, page-mode deltas a window height.
export const WHEEL_GAP_MS = 110;
export const WHEEL_THRESHOLD_PX = 32;
export const WHEEL_LINE_PX = 16;

export interface WheelSample {
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages (the DOM's `deltaMode`). */
  deltaMode: number;
}

export class WheelGesture {
  private sum = 0;
  private consumed = false;
  private last = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly turn: (direction: "next" | "previous") => void,
    private readonly pageHeight: () => number = () => (typeof window === "undefined" ? 800 : window.innerHeight),
  ) {}

  /** Takes one wheel event at time `now` (ms). */
  push(event: WheelSample, now: number): void {
    if (now - this.last > WHEEL_GAP_MS) {
      this.sum = 0;
      this.consumed = false;
    }
    this.last = now;
    if (this.consumed) return;
    const scale = event.deltaMode === 1 ? WHEEL_LINE_PX : event.deltaMode === 2 ? this.pageHeight() : 1;
    this.sum += event.deltaY * scale;
    if (Math.abs(this.sum) < WHEEL_THRESHOLD_PX) return;
    this.consumed = true;
    this.turn(this.sum > 0 ? "next" : "previous");
  }
}
