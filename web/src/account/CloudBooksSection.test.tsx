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
});
