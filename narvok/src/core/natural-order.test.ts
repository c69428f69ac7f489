// Natural order of comic page names.
import { describe, expect, it } from "vitest";
import { compareNatural, naturalLess } from "./natural-order";

describe("natural order", () => {
  it("orders numbers by value, ignores white space and breaks ties stably", () => {
    const names = ["10.jpg", "2.jpg", "1.jpg", "b/1.png", "a 10.png", "a2.png", "007.png", "07.png", "x.png", "X.png"];
    expect([...names].sort(naturalLess)).toEqual([
      // A run with leading zeros is compared digit by digit, as the host's import orders it.
      "007.png",
      "07.png",
      "1.jpg",
      "2.jpg",
      "10.jpg",
      "X.png",
      "a2.png",
      "a 10.png",
      "b/1.png",
      "x.png",
    ]);
    expect(compareNatural("a 1", "a1")).toBe(0);
    expect(naturalLess("a 1", "a1")).toBeLessThan(0);
    expect(compareNatural("page", "page1")).toBe(-1);
    expect(compareNatural("é", "z")).toBe(1);
  });
});
