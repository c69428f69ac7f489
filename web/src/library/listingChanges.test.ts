// A reload asked since an earlier listing that the host answers with only its changes: the page's items come out as
// the whole listing would make them (order, shelves, what each filter shows and each shelf counts), the books that
// did not change keep their items, and changes that do not fit the listing kept lead to the whole listing.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { shelfCountsOf, shownItems } from "./libraryView";
import { listPublications } from "../services/readerApi/library";
import type { LibraryItem } from "../services/readerApi/libraryItems";
import type { PublicationSummary, Shelf } from "../services/readerApi/records";

afterEach(() => removeFakeHost());

const summary = (i: number, over: Partial<PublicationSummary> = {}): PublicationSummary =>
  ({
    id: `p${i}`,
    kind: i % 4 === 0 ? "comic" : "ebook",
    format: "EPUB",
    title: `Book ${i}`,
    author: `Author ${i % 3}`,
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: `/data/library/p${i}/source.epub`,
    sourceFileName: `Book ${i}.epub`,
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: i % 3 === 0 ? ["s1"] : i % 3 === 1 ? ["s2"] : [],
    ...over,
  }) as PublicationSummary;

const shelves = [{ id: "s1" }, { id: "s2" }] as Shelf[];

/**
 * A host that answers a listing asked since an earlier one with its changes, worked out as the host does: the
 * books kept are those unchanged whose earlier places rise; `tamper` spoils an answer to test the fallback.
 */
function changesHost(library: { now: PublicationSummary[] }, tamper?: (answer: Record<string, unknown>) => void) {
  const made = new Map<string, PublicationSummary[]>();
  const asked: { since?: string; changes?: boolean; answered: "changes" | "page"; sent?: number }[] = [];
  installFakeHost(async (command, args) => {
    if (command !== "list_publications") throw `unexpected ${command}`;
    const { listing, offset, limit, since, changes } = args as {
      listing: string;
      offset: number;
      limit: number;
      since?: string;
      changes?: boolean;
    };
    const now = library.now.map((s) => ({ ...s }));
    if (offset === 0) made.set(listing, now);
    const before = since !== undefined ? made.get(since) : undefined;
    if (offset === 0 && before && changes) {
      const placeBefore = new Map(before.map((s, i) => [s.id, i]));
      const still = new Set<number>();
      const at: number[] = [];
      let last = -1;
      now.forEach((s, j) => {
        const i = placeBefore.get(s.id);
        if (i !== undefined && i > last && JSON.stringify(before[i]) === JSON.stringify(s)) {
          still.add(i);
          last = i;
        } else at.push(j);
      });
      const answer = {
        count: now.length,
        dropped: before.map((_, i) => i).filter((i) => !still.has(i)),
        at,
        records: at.map((j) => now[j]!),
      };
      tamper?.(answer);
      asked.push({ since, changes, answered: "changes", sent: at.length });
      return { changes: answer };
    }
    asked.push({ since, changes, answered: "page" });
    return made.get(listing)!.slice(offset, offset + limit);
  });
  return asked;
}

const views = (items: readonly LibraryItem[]) => ({
  ids: items.map((item) => item.id),
  comics: shownItems(items, "comic", "all", "", "recent", "desc").map((item) => item.id),
  onS2: shownItems(items, "ebook", "s2", "", "name", "asc").map((item) => item.id),
  loose: shownItems(items, "ebook", "uncategorized", "book 1", "name", "desc").map((item) => item.id),
  counts: shelfCountsOf(items, shelves),
});

describe("a reload that takes in only the listing's changes", () => {
  const cases: { name: string; change: (books: PublicationSummary[]) => PublicationSummary[] }[] = [
    {
      name: "a book read anew moves to the front",
      change: (b) => [
        { ...b[7]!, progress: 0.4, lastOpenedAt: "2026-05-01T00:00:00Z" },
        ...b.filter((_, i) => i !== 7),
      ],
    },
    { name: "a shelf move", change: (b) => b.map((s, i) => (i === 3 ? { ...s, shelfIds: ["s2"] } : s)) },
    { name: "books added", change: (b) => [summary(100), ...b.slice(0, 5), summary(101), ...b.slice(5)] },
    { name: "books removed", change: (b) => b.filter((_, i) => i !== 0 && i !== 6 && i !== 11) },
    { name: "an unchanged book moved", change: (b) => [...b.slice(1, 9), b[0]!, ...b.slice(9)] },
    {
      name: "everything at once",
      change: (b) => [
        summary(102),
        ...b.slice(2).map((s, i) => (i === 4 ? { ...s, title: "Renamed" } : s)),
        { ...b[1]!, shelfIds: [] },
      ],
    },
  ];
  for (const c of cases) {
    it(`gives the whole listing's items: ${c.name}`, async () => {
      const library = { now: Array.from({ length: 12 }, (_, i) => summary(i)) };
      const asked = changesHost(library);
      const before = await listPublications();
      library.now = c.change(library.now);
      const after = await listPublications({ previous: before });
      expect(asked.at(-1)).toMatchObject({ changes: true, answered: "changes" });
      const whole = await listPublications();
      expect(asked.at(-1)!.answered).toBe("page");
      expect(after).toEqual(whole);
      expect(views(after)).toEqual(views(whole));
      // Every book the host did not send keeps its item; the few it sent are new ones.
      const earlier = new Set(before);
      const sent = asked.at(-2)!.sent!;
      expect(sent).toBeLessThan(after.length);
      expect(after.filter((item) => earlier.has(item)).length).toBe(after.length - sent);
      // And the next reload is asked since the listing so made.
      library.now = [...library.now, summary(103)];
      const next = await listPublications({ previous: after });
      expect(next.map((item) => item.id)).toEqual(library.now.map((s) => s.id));
      expect(asked.at(-1)!.answered).toBe("changes");
    });
  }

  it("asks for the whole listing when the changes do not fit the items kept", async () => {
    const spoilt: ((answer: Record<string, unknown>) => void)[] = [
      (a) => (a.count = (a.count as number) + 1),
      (a) => (a.dropped = [999]),
      (a) => (a.at = []),
    ];
    for (const tamper of spoilt) {
      const library = { now: Array.from({ length: 6 }, (_, i) => summary(i)) };
      const asked = changesHost(library, tamper);
      const before = await listPublications();
      library.now = library.now.map((s, i) => (i === 2 ? { ...s, title: "Renamed" } : s));
      const after = await listPublications({ previous: before });
      expect(after.map((item) => item.title)[2]).toBe("Renamed");
      expect(asked.map((a) => a.answered)).toEqual(["page", "changes", "page"]);
      expect(asked.at(-1)!.since).toBeUndefined();
      removeFakeHost();
    }
  });
});
