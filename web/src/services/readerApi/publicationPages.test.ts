// The library listing asked for a page at a time: every book once, in the host's order, from one listing however
// the pages fall; a listing the host dropped is asked again from its start; a reload keeps the items of books that
// did not change; the first page is heard before the rest.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";
import { PUBLICATION_PAGE_SIZE, listPublications } from "./library";
import type { PublicationSummary } from "./records";

afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

const summary = (i: number, title = `Book ${i}`): PublicationSummary =>
  ({
    id: `p${i}`,
    kind: i % 10 === 0 ? "comic" : "ebook",
    format: "EPUB",
    title,
    author: `Author ${i % 3}`,
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: `/data/library/p${i}/source.epub`,
    sourceFileName: `${title}.epub`,
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: i % 2 === 0 ? ["s1"] : [],
  }) as PublicationSummary;

/** A host that keeps each listing as it stood at its first page, as the host does; `expireAt` drops one once. */
function pagedHost(library: PublicationSummary[], expireAt?: number) {
  const kept = new Map<string, PublicationSummary[]>();
  const made = new Map<string, string>();
  const calls: { listing: string; offset: number }[] = [];
  let expired = false;
  installFakeHost(async (command, args) => {
    if (command !== "list_publications") throw `unexpected ${command}`;
    const { listing, offset, limit, since } = args as {
      listing: string;
      offset: number;
      limit: number;
      since?: string;
    };
    calls.push({ listing, offset });
    if (offset === 0) {
      const text = JSON.stringify(library);
      const unchanged = since !== undefined && made.get(since) === text;
      made.set(listing, text);
      if (unchanged) throw "LISTING_UNCHANGED";
      kept.set(listing, [...library]);
    }
    if (!expired && expireAt !== undefined && offset === expireAt) {
      expired = true;
      kept.delete(listing);
    }
    const snapshot = kept.get(listing);
    if (!snapshot) throw "LISTING_PAGE_EXPIRED";
    return snapshot.slice(offset, offset + limit);
  });
  return calls;
}

describe("the library listing in pages", () => {
  it("keeps an unchanged library's items, with how long ago a book was read told anew", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-05-01T12:00:00Z"));
    const library = [summary(0), { ...summary(1), lastOpenedAt: "2026-05-01T11:55:00Z" }, summary(2)];
    pagedHost(library);
    const before = await listPublications();
    const stale = await listPublications({ previous: before });
    expect(stale).toBe(before);
    vi.setSystemTime(new Date("2026-05-01T15:00:00Z"));
    const later = await listPublications({ previous: before });
    expect(later).not.toBe(before);
    expect(later.map((item, i) => item === before[i])).toEqual([true, false, true]);
    expect(later[1]!.detail).not.toBe(before[1]!.detail);
    expect({ ...later[1]!, detail: "" }).toEqual({ ...before[1]!, detail: "" });
    // And the list so told is what the next reload is asked since.
    expect(await listPublications({ previous: later })).toBe(later);
  });

  it("gives every book once in the host's order, from one listing, however the pages fall", async () => {
    const cases = [
      { name: "empty", count: 0, pages: 1 },
      { name: "exactly one page", count: PUBLICATION_PAGE_SIZE, pages: 2 },
      { name: "two pages and a part", count: PUBLICATION_PAGE_SIZE * 2 + 7, pages: 3 },
    ];
    for (const c of cases) {
      const library = Array.from({ length: c.count }, (_, i) => summary(i));
      const calls = pagedHost(library);
      const first: string[][] = [];
      const listing = listPublications({ onFirstPage: (items) => first.push(items.map((item) => item.id)) });
      // A book added and one renamed while the pages are asked for belong to the next listing.
      library.unshift(summary(-1));
      if (library[5]) library[5] = summary(4, "Renamed");
      const items = await listing;
      expect(calls.length, c.name).toBe(c.pages);
      expect(new Set(calls.map((call) => call.listing)).size, c.name).toBe(1);
      expect(
        items.map((item) => item.id),
        c.name,
      ).toEqual(Array.from({ length: c.count }, (_, i) => `p${i}`));
      expect(first, c.name).toEqual(c.pages > 1 ? [items.slice(0, PUBLICATION_PAGE_SIZE).map((i) => i.id)] : []);
      // Texts many books repeat are kept once.
      if (c.count > 3) expect(items[3]!.author).toBe(items[0]!.author);
      removeFakeHost();
    }
  });

  it("asks a listing the host dropped again from its start", async () => {
    const library = Array.from({ length: PUBLICATION_PAGE_SIZE * 2 + 1 }, (_, i) => summary(i));
    const calls = pagedHost(library, PUBLICATION_PAGE_SIZE);
    const items = await listPublications();
    expect(items.map((item) => item.id)).toEqual(library.map((s) => s.id));
    expect(calls.map((call) => call.offset)).toEqual([
      0,
      PUBLICATION_PAGE_SIZE,
      0,
      PUBLICATION_PAGE_SIZE,
      2 * PUBLICATION_PAGE_SIZE,
    ]);
    expect(new Set(calls.map((call) => call.listing)).size).toBe(2);
  });

  it("keeps the item of a book unchanged since the listing before", async () => {
    const library = Array.from({ length: 5 }, (_, i) => summary(i));
    const calls = pagedHost(library);
    const before = await listPublications();
    library[2] = summary(2, "Renamed");
    const after = await listPublications({ previous: before });
    // The same book at the same place unchanged: the item before; a changed one: a new item.
    expect(after.map((item, i) => item === before[i])).toEqual([true, true, false, true, true]);
    expect(after.map((item) => item.title)).toEqual(["Book 0", "Book 1", "Renamed", "Book 3", "Book 4"]);
    expect(after[0]!.shelfIds).toEqual(["s1"]);
    // Nothing changed since: the host says so and reads nothing out, and the list itself is kept.
    calls.length = 0;
    const stable = await listPublications({ previous: after });
    expect(stable).toBe(after);
    expect(calls.length).toBe(1);
    // Changed again: listed anew.
    library[0] = summary(0, "Renamed too");
    const relisted = await listPublications({ previous: stable });
    expect(relisted.map((item) => item.title)[0]).toBe("Renamed too");
  });
});
