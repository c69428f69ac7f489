import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, unmountAll } from "../../test/renderComponent";
import * as feedback from "../ui/feedback";
import { type CloudPublicationProjectionDto, readerApi } from "../services/readerApi";
import { CloudBooksSection } from "./CloudBooksSection";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

function book(id: string, extra: Partial<CloudPublicationProjectionDto> = {}): CloudPublicationProjectionDto {
  return {
    cloudPublicationId: id,
    localPublicationId: null,
    title: `Book ${id}`,
    author: "A",
    format: "EPUB",
    resourceSyncPolicy: "BOOK_FILE",
    cloudFileState: "READY",
    localReady: false,
    ...extra,
  };
}

afterEach(async () => {
  vi.restoreAllMocks();
  await unmountAll();
});

describe("the account page's cloud books", () => {
  it("lists ready cloud books and deletes a cloud copy only after asking", async () => {
    const ask = vi.spyOn(feedback, "confirmAction").mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const remove = vi.spyOn(readerApi, "deleteReaderCloudPublication").mockResolvedValue();
    const changed = vi.fn();
    const view = await mount(
      <CloudBooksSection
        t={t}
        books={[
          book("c1"),
          book("c2", { cloudFileState: "TRASHED" }),
          book("c3", { localPublicationId: "p3", localReady: true }),
        ]}
        tasks={[
          {
            taskId: "t1",
            cloudPublicationId: "c1",
            direction: "DOWNLOAD",
            state: "RUNNING",
            bytesTotal: 4,
            bytesCompleted: 1,
            errorKey: null,
            updatedAt: "2026-01-01T00:00:00Z",
          },
        ]}
        onChanged={changed}
      />,
    );
    const root = view.container;
    expect(root.querySelectorAll("li")).toHaveLength(2);
    expect(root.textContent).toContain('component.readerAccountPanel.downloadingPercent {"percent":25}');
    const deleteButtons = [...root.querySelectorAll<HTMLButtonElement>(".account-cloud-book-delete")];
    expect((deleteButtons[0] as HTMLButtonElement).disabled).toBe(true);
    await click(deleteButtons[1]);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(remove).not.toHaveBeenCalled();
    await click(deleteButtons[1]);
    expect(remove).toHaveBeenCalledWith("c3");
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("after a download refused for its hash says the cloud copy does not match and offers no download again", async () => {
    const start = vi.spyOn(readerApi, "startReaderDownload").mockResolvedValue("t2");
    const task = (id: string, cloud: string, errorKey: string) => ({
      taskId: id,
      cloudPublicationId: cloud,
      direction: "DOWNLOAD" as const,
      state: "ERROR" as const,
      bytesTotal: 4,
      bytesCompleted: 4,
      errorKey,
      updatedAt: "2026-01-01T00:00:00Z",
    });
    const view = await mount(
      <CloudBooksSection
        t={t}
        books={[book("c1"), book("c2")]}
        tasks={[task("t1", "c1", "HASH_MISMATCH"), task("t2", "c2", "NETWORK_ERROR")]}
      />,
    );
    const [refused, failed] = [...view.container.querySelectorAll("li")];
    expect(refused.textContent).toContain("library.cloud.cloudCopyDoesNotMatch");
    expect(refused.textContent).not.toContain("transferFailed");
    expect(refused.querySelector<HTMLButtonElement>("button")?.disabled).toBe(true);
    expect(failed.textContent).toContain("component.readerAccountPanel.transferFailed");
    const retry = failed.querySelector<HTMLButtonElement>("button") as HTMLButtonElement;
    expect(retry.disabled).toBe(false);
    await click(retry);
    expect(start).toHaveBeenCalledWith("c2");
  });
});
