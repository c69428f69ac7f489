// The day-splitting counter beneath the reading-time tracker: it turns the intervals during which the reader was
// active into whole seconds, each attributed to the local calendar day on which it passed. Sub-second remainders
// are kept per day (the two most recent days) so that short intervals add up.

export const MAX_GAP_MS = 2_000;
export const CLOCK_JUMP_TOLERANCE_MS = 500;

export interface ReadingTimePiece {
  seconds: number;
  /** The wall-clock moment (ms) at which the piece ends; a piece that ends at midnight ends 1 ms before it. */
  at: number;
}

export function localDayKey(wallMs: number): string {
  const at = new Date(wallMs);
  const year = String(at.getFullYear()).padStart(4, "0");
  return `${year}-${String(at.getMonth() + 1).padStart(2, "0")}-${String(at.getDate()).padStart(2, "0")}`;
}

function nextLocalMidnight(wallMs: number): number {
  const at = new Date(wallMs);
  return new Date(at.getFullYear(), at.getMonth(), at.getDate() + 1).getTime();
}

export class ReadingTimeCounter {
  private lastMonotonic: number;
  private lastWall: number;
  private wasActive = false;
  private readonly remainders = new Map<string, number>();

  constructor(monotonicNow: number, wallNow: number) {
    this.lastMonotonic = monotonicNow;
    this.lastWall = wallNow;
  }

  /**
   * `maxGapMs` is the longest interval that still counts: twice the caller's own update period (MAX_GAP_MS for
   * updates a second apart).
   */
  update(active: boolean, monotonicNow: number, wallNow: number, maxGapMs = MAX_GAP_MS): ReadingTimePiece[] {
    const elapsed = Math.max(0, monotonicNow - this.lastMonotonic);
    const pieces: ReadingTimePiece[] = [];
    // A longer gap means the computer slept or the page was throttled: nothing of it counts.
    if (this.wasActive && elapsed <= maxGapMs) {
      const wallElapsed = wallNow - this.lastWall;
      // When the wall clock jumped, the monotonic length is trusted and the interval ends now.
      let start = Math.abs(wallElapsed - elapsed) < CLOCK_JUMP_TOLERANCE_MS ? this.lastWall : wallNow - elapsed;
      while (start < wallNow) {
        const midnight = nextLocalMidnight(start);
        const end = Math.min(wallNow, midnight);
        const day = localDayKey(start);
        const total = (this.remainders.get(day) ?? 0) + (end - start);
        const seconds = Math.floor(total / 1000);
        this.remainders.set(day, total - seconds * 1000);
        if (seconds > 0) pieces.push({ seconds, at: end === midnight ? midnight - 1 : end });
        start = end;
      }
    }
    this.lastMonotonic = monotonicNow;
    this.lastWall = wallNow;
    this.wasActive = active;
    while (this.remainders.size > 2) {
      const oldest = this.remainders.keys().next().value as string;
      this.remainders.delete(oldest);
    }
    return pieces;
  }

  /** The milliseconds below a whole second counted so far on the day of the last update. */
  remainderNow(): number {
    return this.remainders.get(localDayKey(this.lastWall)) ?? 0;
  }

  /** The days that still hold a remainder, oldest first (for tests and diagnostics). */
  remainderDays(): string[] {
    return [...this.remainders.keys()];
  }
}
