// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { readerApi } from "../services/readerApi";
import { cloudAction, cloudStep, deleteCloudCopy, deleteEverywhere, replaceCloudEdition } from "./cloudActions";
import * as feedback from "../ui/feedback";
import type { CloudState, ShownItem } from "./libraryView";

const item = {
  id: "p1",
  title: "Snow",
  cloud: {
    cloudPublicationId: "c1",
    resourceSyncPolicy: "BOOK_FILE",
    localRecordExists: true,
    localExists: true,
    cloudExists: true,
    transferState: "idle",
  },
} as unknown as ShownItem;

afterEach(() => vi.restoreAllMocks());

describe("deleting cloud copies", () => {
  it("asks first and sends nothing when the answer is no", async () => {
    vi.spyOn(feedback, "confirmAction").mockResolvedValue(false);
    const remove = vi.spyOn(readerApi, "deleteReaderCloudPublication").mockResolvedValue();
    const reload = vi.fn(async () => undefined);
    await deleteCloudCopy({ reload }, item);
    await deleteEverywhere({ reload }, item);
    expect(remove).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });

  it("removes the local copy only after the cloud copy is gone", async () => {
    vi.spyOn(feedback, "confirmAction").mockResolvedValue(true);
    const notices = vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    const cloud = vi.spyOn(readerApi, "deleteReaderCloudPublication").mockRejectedValueOnce("TRANSFER_IN_PROGRESS");
    const local = vi.spyOn(readerApi, "removePublication").mockResolvedValue(undefined as never);
    const reload = vi.fn(async () => undefined);
    await deleteEverywhere({ reload }, item);
    expect(local).not.toHaveBeenCalled();
    expect(notices.mock.calls[0][1]).toBe("error");

    cloud.mockResolvedValueOnce();
    await deleteEverywhere({ reload }, item);
    expect(cloud).toHaveBeenLastCalledWith("c1");
    expect(local).toHaveBeenCalledWith("p1");
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("the card's cloud action", () => {
  const base = item.cloud as CloudState;
  it.each<[string, Partial<CloudState>, string]>([
    ["only this device has the file", { cloudExists: false }, "upload"],
    ["the cloud holds another edition", { otherEdition: true }, "otherEdition"],
    ["only the cloud has the file", { localExists: false }, "download"],
    ["fewer local packages than the cloud's", { localPackageCount: 2, cloudPackageCount: 5 }, "download"],
    ["both have it whole", { localPackageCount: 5, cloudPackageCount: 5 }, "none"],
    ["a download runs", { transferState: "downloading", taskId: "t1" }, "cancelDownload"],
    ["an upload runs", { transferState: "uploading", taskId: "t1" }, "none"],
    ["a paused upload", { transferState: "uploading", taskId: "t1", taskPaused: true }, "upload"],
    ["an upload failed", { transferState: "uploadFailed", taskId: "t1" }, "retryUpload"],
    ["a download failed", { transferState: "downloadFailed", taskId: "t1" }, "retryDownload"],
    ["a download failed its hash", { transferState: "downloadFailed", errorKey: "HASH_MISMATCH" }, "mismatch"],
    ["…or the server's check", { transferState: "downloadFailed", errorKey: "READER_HASH_MISMATCH" }, "mismatch"],
  ])("%s", (_, change, step) => {
    expect(cloudStep({ ...base, ...change })).toBe(step);
  });

  it("cancels a running download, tells so, and ignores a second press while the first runs", async () => {
    const notices = vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    let finish = () => undefined as void;
    const cancel = vi
      .spyOn(readerApi, "cancelReaderTransfer")
      .mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    const reload = vi.fn(async () => undefined);
    const downloading = { ...item, cloud: { ...base, transferState: "downloading", taskId: "t9" } } as ShownItem;
    const first = cloudAction({ reload }, downloading);
    await cloudAction({ reload }, downloading);
    finish();
    await first;
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(cancel).toHaveBeenCalledWith("t9");
    expect(notices).toHaveBeenCalledWith(expect.stringContaining("Snow"), "info");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("after a hash refusal says the cloud copy does not match and starts no download that fails the same way", async () => {
    const notices = vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    const start = vi.spyOn(readerApi, "startReaderDownload").mockResolvedValue("t2");
    const reload = vi.fn(async () => undefined);
    const refused = {
      ...item,
      cloud: { ...base, localExists: false, transferState: "downloadFailed", errorKey: "HASH_MISMATCH", taskId: "t1" },
    } as ShownItem;
    await cloudAction({ reload }, refused);
    expect(start).not.toHaveBeenCalled();
    expect(notices).toHaveBeenCalledWith(expect.stringContaining("正确文件"), "error");
  });

  it("cancels the failed upload's task before starting a new one, and does nothing for other policies", async () => {
    const calls: string[] = [];
    vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    vi.spyOn(readerApi, "cancelReaderTransfer").mockImplementation(async (id) => void calls.push(`cancel ${id}`));
    vi.spyOn(readerApi, "startReaderUpload").mockImplementation(async (id) => (calls.push(`upload ${id}`), "t2"));
    const reload = vi.fn(async () => undefined);
    await cloudAction({ reload }, {
      ...item,
      cloud: { ...base, transferState: "uploadFailed", taskId: "t1" },
    } as ShownItem);
    await cloudAction({ reload }, {
      ...item,
      cloud: { ...base, cloudExists: false, resourceSyncPolicy: "NONE" },
    } as ShownItem);
    expect(calls).toEqual(["cancel t1", "upload c1"]);
  });
});

describe("another edition in the cloud", () => {
  const edition = { ...item, cloud: { ...(item.cloud as CloudState), otherEdition: true } } as ShownItem;

  it("the card's action asks before bringing the cloud's edition down, and never uploads", async () => {
    vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    const asked = vi.spyOn(feedback, "confirmAction").mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const upload = vi.spyOn(readerApi, "startReaderUpload").mockResolvedValue("u1");
    const download = vi.spyOn(readerApi, "startReaderDownload").mockResolvedValue("d1");
    const reload = vi.fn(async () => undefined);
    await cloudAction({ reload }, edition);
    expect(download).not.toHaveBeenCalled();
    await cloudAction({ reload }, edition);
    expect(asked.mock.calls[0][0]).toContain("另一版本");
    expect(download).toHaveBeenCalledWith("c1");
    expect(upload).not.toHaveBeenCalled();
  });

  it("replaces the cloud's edition only after a yes, and only for a card told of another edition", async () => {
    vi.spyOn(feedback, "notify").mockImplementation(() => undefined);
    const asked = vi.spyOn(feedback, "confirmAction").mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const upload = vi.spyOn(readerApi, "startReaderUpload").mockResolvedValue("u1");
    const reload = vi.fn(async () => undefined);
    await replaceCloudEdition({ reload }, edition);
    expect(upload).not.toHaveBeenCalled();
    await replaceCloudEdition({ reload }, edition);
    expect(upload).toHaveBeenCalledWith("c1");
    await replaceCloudEdition({ reload }, item);
    expect(asked).toHaveBeenCalledTimes(2);
    expect(upload).toHaveBeenCalledTimes(1);
  });
});
