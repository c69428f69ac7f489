// The shelf listing asked for a page at a time: every shelf once, in the host's order, however the pages fall.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { SHELF_PAGE_SIZE, listShelves } from "./library";
import type { Shelf } from "./records";

afterEach(() => removeFakeHost());

const shelf = (i: number) => ({ id: `s${i}`, name: `S${i}` }) as Shelf;

describe("the shelf listing in pages", () => {
  it("asks page after page until a short one, each shelf once even when the list moved meanwhile", async () => {
    const cases: { name: string; count: number; insertAfterFirst?: boolean; pages: number }[] = [
      { name: "none", count: 0, pages: 1 },
      { name: "exactly one page", count: SHELF_PAGE_SIZE, pages: 2 },
      { name: "two pages and a part", count: SHELF_PAGE_SIZE * 2 + 7, pages: 3 },
      { name: "a shelf added before the second page", count: SHELF_PAGE_SIZE + 5, insertAfterFirst: true, pages: 2 },
    ];
    for (const c of cases) {
      const shelves = Array.from({ length: c.count }, (_, i) => shelf(i + 1));
      let calls = 0;
      installFakeHost(async (command, args) => {
        if (command !== "list_shelves") throw `unexpected ${command}`;
        const { offset, limit } = args as { offset: number; limit: number };
        calls += 1;
        const page = shelves.slice(offset, offset + limit);
        if (calls === 1 && c.insertAfterFirst) shelves.unshift(shelf(0));
        return page;
      });
      const listed = await listShelves();
      expect(calls, c.name).toBe(c.pages);
      const expected = c.insertAfterFirst ? shelves.slice(1) : shelves;
      expect(listed.length, c.name).toBe(new Set(listed.map((s) => s.id)).size);
      expect(new Set(listed.map((s) => s.id)), c.name).toEqual(new Set(expected.map((s) => s.id)));
      removeFakeHost();
    }
  });

  it("takes a host's whole list at once", async () => {
    const shelves = Array.from({ length: SHELF_PAGE_SIZE + 1 }, (_, i) => shelf(i));
    let calls = 0;
    installFakeHost(async () => {
      calls += 1;
      return shelves;
    });
    expect((await listShelves()).length).toBe(SHELF_PAGE_SIZE + 1);
    expect(calls).toBe(1);
  });
});
