// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PublicationSummary, Shelf } from "../services/readerApi";
import { itemListing, toLibraryItem, toLibraryItems } from "../services/readerApi/libraryItems";
import { cellPlace, computeGridLayout } from "./gridLayout";
import {
  type CloudState,
  type ShownItem,
  cloudActionKey,
  compareItems,
  contextMenuEntries,
  itemFlags,
  shelfCountsOf,
  shelfLabelOf,
  shownItems,
  sortItems,
} from "./libraryView";
import { item } from "./libraryFixtures";

function shelf(id: string, name: string, extra: Partial<Shelf> = {}): Shelf {
  return {
    id,
    name,
    color: "#D47763",
    icon: "heart",
    publicationType: "ebook",
    createdAt: "",
    updatedAt: "",
    ...extra,
  };
}

function cloud(extra: Partial<CloudState> = {}): CloudState {
  return {
    cloudPublicationId: "cloud:1",
    resourceSyncPolicy: "BOOK_FILE",
    localRecordExists: true,
    localExists: true,
    cloudExists: false,
    transferState: "idle",
    ...extra,
  };
}

const ids = (items: readonly ShownItem[]) => items.map((entry) => entry.id);

describe("shelf counts", () => {
  it("counts each shelf as a filter over the items would, an item once per shelf", () => {
    const shelves = ["s1", "s2", "empty"].map((id) => ({ id }) as Shelf);
    const shelfIds = [[], ["s1"], ["s2", "s1"], ["s1", "s1"], ["gone"], ["s2", "gone", "s2"], []];
    const items = Array.from({ length: 70 }, (_, i) => item(`i-${i}`, { shelfIds: shelfIds[i % shelfIds.length] }));
    const naive: Record<string, number> = {
      all: items.length,
      uncategorized: items.filter((entry) => entry.shelfIds.length === 0).length,
    };
    for (const shelf of shelves) {
      const held = items.filter((entry) => entry.shelfIds.includes(shelf.id)).length;
      if (held > 0) naive[shelf.id] = held; // an empty shelf is left out and reads 0
    }
    expect(shelfCountsOf(items, shelves)).toEqual(naive);
    expect(naive).toEqual({ all: 70, uncategorized: 20, s1: 30, s2: 20 });
    expect(shelfCountsOf([], shelves)).toEqual({ all: 0, uncategorized: 0 });
  });

  it("counts and filters a listing whose items share their shelf lists as one whose items each have their own", () => {
    const shelves = ["s1", "s2"].map((id) => ({ id }) as Shelf);
    const shelfIds = [[], ["s1"], ["s2", "s1"], ["s1"]];
    const summaries = Array.from(
      { length: 40 },
      (_, i) =>
        ({
          id: `p${i}`,
          kind: i % 5 === 0 ? "comic" : "ebook",
          format: "EPUB",
          title: `Book ${i}`,
          author: null,
          progress: 0,
          createdAt: "2026-01-01T00:00:00Z",
          lastOpenedAt: null,
          shelfIds: shelfIds[i % shelfIds.length],
        }) as unknown as PublicationSummary,
    );
    const shared = toLibraryItems(summaries.slice(0, 20), itemListing()).concat(toLibraryItems(summaries.slice(20)));
    const own = summaries.map((summary) => toLibraryItem(summary));
    expect(shared[1]!.shelfIds).toBe(shared[5]!.shelfIds);
    for (const kind of ["ebook", "comic"] as const) {
      const of = (items: ShownItem[], shelf: string) => shownItems(items, kind, shelf, "", "recent", "desc");
      for (const shelf of ["all", "uncategorized", "s1", "s2"]) {
        expect(
          of(shared, shelf).map((entry) => entry.id),
          `${kind} ${shelf}`,
        ).toEqual(of(own, shelf).map((e) => e.id));
      }
      expect(shelfCountsOf(of(shared, "all"), shelves)).toEqual(shelfCountsOf(of(own, "all"), shelves));
    }
  });
});

describe("shown items", () => {
  const library = [
    item("b-never-old", { createdAt: "2026-01-01T00:00:00Z" }),
    item("a-read-early", { lastOpenedAt: "2026-03-01T00:00:00Z" }),
    item("c-never-new", { createdAt: "2026-02-01T00:00:00Z" }),
    item("d-read-late", { lastOpenedAt: "2026-04-01T00:00:00Z" }),
    item("e-bad-time", { lastOpenedAt: "not a time", createdAt: "2026-01-15T00:00:00Z" }),
    item("f-comic", { type: "comic", lastOpenedAt: "2026-05-01T00:00:00Z" }),
  ];

  it.each([
    ["desc", ["d-read-late", "a-read-early", "c-never-new", "e-bad-time", "b-never-old"]],
    // Never-opened items stay behind opened ones even when the list runs the other way.
    ["asc", ["a-read-early", "d-read-late", "b-never-old", "e-bad-time", "c-never-new"]],
  ] as const)("sorts by recent reading, %s", (direction, expected) => {
    expect(ids(shownItems(library, "ebook", "all", "", "recent", direction))).toEqual(expected);
  });

  // The sort reads each item's times once; its order must be the comparison's own, ties and bad times included.
  it("sorts a large mixed library exactly as the item comparison orders it", () => {
    const times = ["2026-03-01T00:00:00Z", "2026-03-01T00:00:00+00:00", "2025-12-31T23:59:59Z", "not a time", "", null];
    const mixed = Array.from({ length: 400 }, (_, i) =>
      item(`id-${(i * 7919) % 401}`, {
        lastOpenedAt: times[(i * 5) % times.length],
        createdAt: times[(i * 3) % times.length] ?? "",
        title: `Book ${(i * 13) % 17}`,
      }),
    );
    for (const direction of ["asc", "desc"] as const) {
      for (const field of ["recent", "name"] as const) {
        const expected = [...mixed].sort((a, b) => compareItems(a, b, field, direction));
        expect(ids(sortItems([...mixed], field, direction))).toEqual(ids(expected));
        // A list already in order (as the host sends it) and one out of order only at its end.
        expect(ids(sortItems([...expected], field, direction))).toEqual(ids(expected));
        const lastSwapped = [...expected];
        lastSwapped.splice(-2, 2, expected[expected.length - 1], expected[expected.length - 2]);
        expect(ids(sortItems(lastSwapped, field, direction))).toEqual(ids(expected));
      }
    }
  });

  it("sorts names with numbers in order and keeps equal titles in id order both ways", () => {
    const named = [
      item("z", { title: "第10卷" }),
      item("y", { title: "第2卷" }),
      item("b", { title: "Same" }),
      item("a", { title: "same" }),
    ];
    expect(ids(shownItems(named, "ebook", "all", "", "name", "asc"))).toEqual(["y", "z", "a", "b"]);
    expect(ids(shownItems(named, "ebook", "all", "", "name", "desc"))).toEqual(["a", "b", "z", "y"]);
  });

  it("filters by shelf selection and searches title and author without regard to case", () => {
    const shelved = [
      item("one", { title: "Dune", author: "Frank Herbert", shelfIds: ["s1"] }),
      item("two", { title: "Emma", author: "Jane Austen", shelfIds: ["s1", "s2"] }),
      item("three", { title: "Ulysses", author: "James Joyce" }),
    ];
    const pick = (selection: string, query = "") => ids(shownItems(shelved, "ebook", selection, query, "name", "asc"));
    expect(pick("all")).toEqual(["one", "two", "three"]);
    expect(pick("uncategorized")).toEqual(["three"]);
    expect(pick("s2")).toEqual(["two"]);
    expect(pick("all", "  JA ")).toEqual(["two", "three"]);
    // The title and the author are searched as one text joined by a blank.
    expect(pick("all", "dune frank")).toEqual(["one"]);
    expect(pick("s1", "joyce")).toEqual([]);
  });

  it("labels an item with its shelves of the active kind, or the default label when none is found", () => {
    const shelves = [shelf("s1", "Classics"), shelf("s2", "Loved", { color: "#6F9B66", icon: "star" })];
    expect(shelfLabelOf(item("x", { shelfIds: ["s2", "gone", "s1"] }), shelves, "Uncategorized")).toEqual({
      isDefault: false,
      color: "#6F9B66",
      icon: "star",
      text: "Loved · Classics",
    });
    expect(shelfLabelOf(item("y", { shelfIds: ["gone"] }), shelves, "Uncategorized")).toEqual({
      isDefault: true,
      color: "#8A948E",
      icon: "folder",
      text: "Uncategorized",
    });
  });
});

describe("context menu and cloud action", () => {
  const shelves = [shelf("s1", "Classics")];
  const menu = (entry: ShownItem, open = false) =>
    contextMenuEntries(entry, itemFlags(entry, new Set(open ? [entry.id] : [])), shelves).map((line) =>
      line.kind === "separator"
        ? "---"
        : line.kind === "note"
          ? `note ${line.keys.join(" ")}`
          : `${line.key}${line.disabled ? " (disabled)" : ""}`,
    );

  // What a local book with its file offers below the cloud entries.
  const localManagement = [
    "page.libraryPage.addToCategory",
    "page.libraryPage.customCover",
    "export.menu",
    "page.libraryPage.exportAllNotes",
    "---",
    "page.libraryPage.deleteLocalCopyOnly",
  ];

  it("offers the full set for a plain local item", () => {
    expect(menu(item("local"))).toEqual(["page.libraryPage.open", ...localManagement]);
  });

  it("disables management of an item open in the reader and says why", () => {
    expect(menu(item("open", { shelfIds: ["s1"] }), true)).toEqual([
      "page.libraryPage.moveToCategory (disabled)",
      "page.libraryPage.customCover (disabled)",
      "export.menu",
      "page.libraryPage.exportAllNotes",
      "---",
      "page.libraryPage.deleteLocalCopyOnly (disabled)",
      "note page.libraryPage.readingNowCloseTheReaderBeforeManagingIt",
    ]);
  });

  it("offers both editions' way, with no upload, when the cloud holds another edition", () => {
    expect(menu(item("edition", { cloud: cloud({ cloudExists: true, otherEdition: true }) }))).toEqual([
      "page.libraryPage.open",
      "note library.cloud.otherEditionInCloud",
      "library.cloud.downloadCloudEdition",
      "library.cloud.replaceCloudEdition",
      ...localManagement,
      "page.libraryPage.deleteCloudCopyOnly",
      "page.libraryPage.deleteLocalAndCloudCopies",
    ]);
  });

  it("offers reimport for a local record whose files are gone, and download for a cloud-only item", () => {
    expect(menu(item("missing", { cloud: cloud({ localExists: false }) }))).toEqual([
      "note page.libraryPage.resourceUnavailable",
      "page.libraryPage.reimportResource",
      "page.libraryPage.addToCategory",
      "page.libraryPage.customCover",
      "page.libraryPage.exportAllNotes",
      "---",
      "page.libraryPage.deleteLocalCopyOnly",
    ]);
    // Retired at start without an account: the same, from the listing alone.
    expect(menu(item("retired", { fileUnavailable: true }))).toEqual(
      menu(item("missing", { cloud: cloud({ localExists: false }) })),
    );
    expect(itemFlags(item("retired", { fileUnavailable: true }), new Set()).localFiles).toBe(false);
    const remote = item("remote", {
      cloud: cloud({ localRecordExists: false, localExists: false, cloudExists: true, transferState: "downloading" }),
    });
    expect(menu(remote)).toEqual([
      "page.libraryPage.downloadToThisDevice (disabled)",
      "---",
      "page.libraryPage.deleteCloudCopyOnly (disabled)",
    ]);
  });

  it.each([
    ["local only", cloud(), "component.bookCard.uploadToCloud"],
    ["local and cloud", cloud({ cloudExists: true }), undefined],
    ["another edition in the cloud", cloud({ cloudExists: true, otherEdition: true }), "library.cloud.otherEditionInCloud"],
    ["fewer local packages", cloud({ cloudExists: true, localPackageCount: 1, cloudPackageCount: 3 }), "app.download"],
    ["cloud only", cloud({ cloudExists: true, localExists: false, localRecordExists: false }), "app.download"],
    ["uploading", cloud({ transferState: "uploading" }), undefined],
    [
      "upload failed",
      cloud({ transferState: "uploadFailed" }),
      "component.bookCard.theLastUploadFailedAndIsStillPendingClickTo",
    ],
    ["paused download", cloud({ transferState: "downloadFailed", taskPaused: true }), "upgrade.transfer.resume"],
    [
      "download failed",
      cloud({ transferState: "downloadFailed", errorKey: "NETWORK_ERROR" }),
      "component.bookCard.downloadFailedClickToRetry",
    ],
    [
      "download failed its hash",
      cloud({ transferState: "downloadFailed", errorKey: "HASH_MISMATCH" }),
      "library.cloud.cloudCopyDoesNotMatch",
    ],
    ["not transferable", cloud({ resourceSyncPolicy: "METADATA_ONLY" }), undefined],
  ])("cloud action of a %s item is %s", (_name, state, expected) => {
    const entry = item("c", { cloud: state });
    expect(cloudActionKey(entry, itemFlags(entry, new Set()))?.key).toBe(expected);
  });
});

describe("grid layout", () => {
  it.each([
    [676, 4],
    [675, 3],
    [0, 1],
    [153, 1],
  ])("a grid %i px wide has %i columns", (width, columns) => {
    expect(computeGridLayout(50, false, { width, top: 0, height: 720 }).columns).toBe(columns);
  });

  it("renders only rows near the view, the last row with the two above it", () => {
    const top = computeGridLayout(100, false, { width: 676, top: 0, height: 720 });
    // Rows 0..5 (ceil(720 / 310) + 3) of four columns.
    expect([top.firstIndex, top.endIndex, top.totalHeight]).toEqual([0, 24, 25 * 310]);
    const bottom = computeGridLayout(100, false, { width: 676, top: 24 * 310, height: 720 });
    expect([bottom.firstIndex, bottom.endIndex]).toEqual([22 * 4, 100]);
    const list = computeGridLayout(3, true, { width: 500, top: 0, height: 720 });
    expect([list.columns, list.rowHeight, list.firstIndex, list.endIndex]).toEqual([1, 108, 0, 3]);
  });

  it("centres each card in its slot in grid view and spans the width in list view", () => {
    const layout = computeGridLayout(10, false, { width: 696, top: 0, height: 720 });
    expect(cellPlace(layout, 5, false)).toEqual({ top: 310, left: 174 + 10, width: 154 });
    expect(cellPlace(computeGridLayout(10, true, { width: 696, top: 0, height: 720 }), 5, true)).toEqual({
      top: 540,
      left: 0,
      width: "100%",
    });
  });
});
