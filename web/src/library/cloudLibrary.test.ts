// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { LibraryItem, ReaderTransferTaskDto, Shelf } from "../services/readerApi";
import { CoverRefresh, isCloudOnlyItem, mergeCloudItems } from "./cloudLibrary";
import { cloudProjection } from "./cloudTestSupport";
import { itemFlags, itemsOfShelf, shelfCountsOf, shelfLabelOf } from "./libraryView";

const entry = cloudProjection;

function task(
  id: string,
  cloud: string,
  state: string,
  extra: Partial<ReaderTransferTaskDto> = {},
): ReaderTransferTaskDto {
  return {
    taskId: id,
    cloudPublicationId: cloud,
    direction: "DOWNLOAD",
    state,
    bytesTotal: 200,
    bytesCompleted: 50,
    errorKey: null,
    updatedAt: "2026-01-01T00:00:00Z",
    ...extra,
  };
}

const local: LibraryItem = {
  id: "p1",
  type: "ebook",
  format: "EPUB",
  title: "Local",
  author: "A",
  progress: 10,
  detail: "",
  coverPath: null,
  sourcePath: "",
  sourceFileName: "",
  pageCount: null,
  createdAt: "",
  lastOpenedAt: null,
  shelfIds: [],
  palette: { background: "#000", foreground: "#fff", accent: "#888" },
};

describe("the cloud side of the library", () => {
  it("adds cloud facts to bound books and shows ready cloud-only books as items of their own", () => {
    const items = mergeCloudItems(
      [local],
      [
        entry("c1", { localPublicationId: "p1", localReady: true, coverPath: "/covers/c1.jpg" }),
        entry("c2", { coverPath: "/cache/7.jpg", progression: 0.42, publicationType: "comic" }),
        entry("c3", { cloudFileState: "TRASHED" }),
      ],
      [task("t1", "c2", "RUNNING"), task("t0", "c2", "ERROR", { updatedAt: "2025-01-01T00:00:00Z" })],
    );
    expect(items.map((item) => item.id)).toEqual(["p1", "cloud:c2"]);
    const [bound, cloudOnly] = items;
    expect(bound.cloud).toMatchObject({ cloudPublicationId: "c1", localExists: true, cloudExists: true });
    expect(bound.coverPath).toBe("/covers/c1.jpg");
    expect(isCloudOnlyItem(cloudOnly)).toBe(true);
    expect(cloudOnly).toMatchObject({ type: "comic", progress: 42, coverPath: "/cache/7.jpg" });
    expect(cloudOnly.cloud).toMatchObject({ transferState: "downloading", transferProgress: 25, localExists: false });
    expect(itemFlags(cloudOnly, new Set()).cloudOnly).toBe(true);
    expect(mergeCloudItems([local], [], [])).toEqual([local]);
  });

  it("puts a cloud-only book on the local shelves its memberships name, counted there and not as uncategorized", () => {
    const shelf = (id: string, name: string, publicationType: Shelf["publicationType"] = "ebook"): Shelf => ({
      id,
      name,
      color: `#${id}${id}${id}`,
      icon: "books",
      publicationType,
      createdAt: "",
      updatedAt: "",
    });
    const shelves = [shelf("a", "Essays"), shelf("b", "Poems"), shelf("c", "Essays"), shelf("k", "Poems", "comic")];
    const onShelf = [local, { ...local, id: "p2", shelfIds: ["b"] }];
    const cases: [string, string[] | undefined, string[], string][] = [
      ["no memberships", undefined, [], "未分类"],
      ["one shelf", ["Poems"], ["b"], "Poems"],
      ["two shelves, one name twice", ["Essays", "Poems", "Poems"], ["a", "b"], "Essays · Poems"],
      ["a name two shelves share counts once", ["Essays"], ["a"], "Essays"],
      ["a shelf this library lacks", ["Gone"], [], "未分类"],
    ];
    for (const [name, shelfNames, ids, label] of cases) {
      const items = mergeCloudItems(onShelf, [entry("c9", { shelfNames })], [], shelves);
      const cloudOnly = items.find(isCloudOnlyItem);
      expect(cloudOnly?.shelfIds, name).toEqual(ids);
      expect(shelfLabelOf(cloudOnly!, shelves, "未分类").text, name).toBe(label);
      const counts = shelfCountsOf(items, shelves);
      expect(counts.uncategorized, name).toBe(ids.length === 0 ? 2 : 1);
      expect(counts.b ?? 0, name).toBe(ids.includes("b") ? 2 : 1);
      expect(itemsOfShelf(items, "ebook", "uncategorized").includes(cloudOnly!), name).toBe(ids.length === 0);
    }
    const comic = mergeCloudItems([], [entry("c8", { publicationType: "comic", shelfNames: ["Poems"] })], [], shelves);
    expect(comic[0].shelfIds, "a comic goes on the comic shelf of that name").toEqual(["k"]);
  });

  it("asks for each missing cover at most once a minute", async () => {
    let now = 1_000_000;
    const cache = vi.fn(async () => 1);
    const refresh = new CoverRefresh(cache, () => now);
    const entries = [entry("c1", { coverBlobId: "5" }), entry("c2", { coverBlobId: "5" }), entry("c3")];
    expect(await refresh.offer(entries)).toBe(true);
    expect(await refresh.offer(entries)).toBe(false);
    now += 61_000;
    expect(await refresh.offer(entries)).toBe(true);
    expect(cache).toHaveBeenCalledTimes(2);
  });
});
