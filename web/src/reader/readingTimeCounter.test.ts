// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ReadingTimeCounter, localDayKey } from "./readingTimeCounter";

const at = (text: string) => new Date(text).getTime();

/** Steps a counter through wall times one interval apart, with the monotonic clock following the wall clock. */
function run(counter: ReadingTimeCounter, start: number, steps: number[], active = true) {
  let monotonic = 0;
  let wall = start;
  const pieces = [];
  for (const step of steps) {
    monotonic += step;
    wall += step;
    pieces.push(...counter.update(active, monotonic, wall));
  }
  return pieces;
}

describe("day-splitting counter", () => {
  it("splits reading across local midnight, the first day's piece ending just before it", () => {
    const start = at("2026-03-09T23:59:50");
    const counter = new ReadingTimeCounter(0, start);
    counter.update(true, 0, start);
    const pieces = run(counter, start, Array(20).fill(1000));
    const perDay = new Map<string, number>();
    for (const piece of pieces)
      perDay.set(localDayKey(piece.at), (perDay.get(localDayKey(piece.at)) ?? 0) + piece.seconds);
    expect([...perDay]).toEqual([
      ["2026-03-09", 10],
      ["2026-03-10", 10],
    ]);
    expect(pieces.find((piece) => piece.at === at("2026-03-10T00:00:00") - 1)).toBeDefined();
  });

  it("keeps remainders below a second per day and completes them with later intervals", () => {
    const start = at("2026-03-09T10:00:00");
    const counter = new ReadingTimeCounter(0, start);
    counter.update(true, 0, start);
    expect(run(counter, start, [400, 400])).toEqual([]);
    const pieces = counter.update(true, 1200, start + 1200);
    expect(pieces).toEqual([{ seconds: 1, at: start + 1200 }]);
  });

  it("keeps the remainders of only the two most recent days", () => {
    const counter = new ReadingTimeCounter(0, at("2026-03-07T23:59:59.500"));
    let monotonic = 0;
    let wall = at("2026-03-07T23:59:59.500");
    counter.update(true, monotonic, wall);
    for (const day of ["2026-03-08", "2026-03-09"]) {
      // Half a second on the old day, then a jump of the clock to half a second before the next midnight.
      monotonic += 1000;
      wall += 1000;
      counter.update(true, monotonic, wall);
      wall = at(`${day}T23:59:59.500`);
      counter.update(true, monotonic, wall);
    }
    expect(counter.remainderDays()).toHaveLength(2);
    expect(counter.remainderDays()).not.toContain("2026-03-07");
  });

  it("adds nothing for a gap above two seconds or from an inactive state", () => {
    const start = at("2026-03-09T10:00:00");
    const counter = new ReadingTimeCounter(0, start);
    counter.update(true, 0, start);
    expect(counter.update(true, 2500, start + 2500)).toEqual([]);
    // The state remembered at the end of an interval decides whether the next interval counts.
    expect(counter.update(false, 3500, start + 3500)).toEqual([{ seconds: 1, at: start + 3500 }]);
    expect(counter.update(true, 4500, start + 4500)).toEqual([]);
    expect(counter.update(true, 5500, start + 5500)).toEqual([{ seconds: 1, at: start + 5500 }]);
    expect(counter.update(true, 9000, start + 9000)).toEqual([]);
  });

  it("counts only the monotonic time when the wall clock jumps", () => {
    const start = at("2026-03-09T10:00:00");
    const counter = new ReadingTimeCounter(0, start);
    counter.update(true, 0, start);
    const jumped = start + 3_600_000 + 1000;
    expect(counter.update(true, 1000, jumped)).toEqual([{ seconds: 1, at: jumped }]);
  });
});
