import { afterEach, describe, expect, it, vi } from "vitest";
import { readerApi } from "../services/readerApi";
import { deleteCloudCopy, deleteEverywhere } from "./cloudActions";
import * as feedback from "./feedback";
import type { ShownItem } from "./libraryView";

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
