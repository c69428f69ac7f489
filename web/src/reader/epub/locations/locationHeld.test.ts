// The location that holds a shown position, by epub.js's own CFI order, against the locations a book's count makes:
// range CFIs, two in the first section, one in the third, none in the second (a page without text).
import { beforeAll, describe, expect, it } from "vitest";
import { heldLocation } from "./locationHeld";

const LOCATIONS = ["epubcfi(/6/2!/4/2,/1:0,/1:5)", "epubcfi(/6/2!/4/6,/1:40,/1:160)", "epubcfi(/6/6!/4/2,/1:0,/1:9)"];

let compare: (a: string, b: string) => number;
beforeAll(async () => {
  const { EpubCFI } = (await import("epubjs")) as unknown as {
    EpubCFI: new () => { compare(a: string, b: string): number };
  };
  const cfi = new EpubCFI();
  compare = (a, b) => cfi.compare(a, b);
});

describe("heldLocation", () => {
  it.each([
    ["the first location's very start", "epubcfi(/6/2!/4/2/1:0)", 0],
    // A place kept across a change of reading mode: a word inside the first location, where epub.js's own lookup
    // answers the next one.
    ["a word inside the first location", "epubcfi(/6/2!/4/4/1:12)", 0],
    ["the second location's start", "epubcfi(/6/2!/4/6/1:40)", 1],
    ["past the second location's start", "epubcfi(/6/2!/4/8/1:3)", 1],
    ["the start of a section, before its text", "epubcfi(/6/2!/4)", 0],
    ["a section without locations", "epubcfi(/6/4!/4/2)", 1],
    ["a section's top, before its only location starts", "epubcfi(/6/6!/4)", 2],
    ["past the last location's start", "epubcfi(/6/6!/4/10/1:2)", 2],
  ])("%s", (_name, cfi, expected) => {
    expect(heldLocation(LOCATIONS, cfi, compare)).toBe(expected);
  });

  it("the first location holds whatever comes before every location, and a single one holds all", () => {
    expect(heldLocation(LOCATIONS.slice(1), "epubcfi(/6/2!/4/2/1:0)", compare)).toBe(0);
    expect(heldLocation(LOCATIONS.slice(2), "epubcfi(/6/8!/4/2/1:0)", compare)).toBe(0);
  });
});
