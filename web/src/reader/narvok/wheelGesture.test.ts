// @vitest-environment node
import { describe, expect, it } from "vitest";
import { WheelGesture } from "./wheelGesture";

describe("paginated wheel gestures", () => {
  it.each([
    [
      "many small events of one gesture turn one page",
      [
        [4, 0, 0],
        [4, 0, 10],
        [4, 0, 20],
        [30, 0, 30],
        [30, 0, 40],
        [30, 0, 100],
      ],
      ["next"],
    ],
    [
      "a pause longer than 110 ms starts a new gesture",
      [
        [40, 0, 0],
        [40, 0, 200],
      ],
      ["next", "next"],
    ],
    [
      "small events apart do not add up",
      [
        [20, 0, 0],
        [20, 0, 120],
      ],
      [],
    ],
    ["line mode counts 16 px a line, backwards", [[-2, 1, 0]], ["previous"]],
    ["page mode counts a window height", [[0.1, 2, 0]], ["next"]],
    [
      "events 50 ms apart keep one gesture going",
      [
        [40, 0, 0],
        [40, 0, 50],
        [40, 0, 100],
        [40, 0, 150],
      ],
      ["next"],
    ],
  ] as const)("%s", (_name, events, expected) => {
    const turns: string[] = [];
    const gesture = new WheelGesture(
      (direction) => turns.push(direction),
      () => 800,
    );
    for (const [deltaY, deltaMode, at] of events) gesture.push({ deltaY, deltaMode }, at);
    expect(turns).toEqual(expected);
  });
});
