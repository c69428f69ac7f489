// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { LibraryItem, ReaderTransferTaskDto } from "../services/readerApi";
import { CoverRefresh, isCloudOnlyItem, mergeCloudItems } from "./cloudLibrary";
import { cloudProjection } from "./cloudTestSupport";
import { itemFlags } from "./libraryView";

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
