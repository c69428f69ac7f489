import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../../test/fakeHost";

type Api = typeof import("./index");

async function previewApi(search = ""): Promise<Api> {
  vi.resetModules();
  removeFakeHost();
  window.history.replaceState(null, "", `/${search}`);
  return import("./index");
}

afterEach(() => window.history.replaceState(null, "", "/"));

describe("preview answers without the host", () => {
  it("shows the sample library of both kinds and a signed-out account", async () => {
    const api = await previewApi();
    const library = await api.listPublications();
    expect(library).toHaveLength(8);
    expect(library.filter((item) => item.type === "comic").map((item) => item.format)).toEqual(["CBZ", "CBZ", "CBZ"]);
    expect(library.filter((item) => item.format === "EPUB")).toHaveLength(4);
    expect((await api.getReaderAccount()).signedIn).toBe(false);
    expect(await api.listCloudPublicationProjections()).toEqual([]);
    expect(await api.listOpenPublicationIds()).toEqual([]);
  });

  it("signs the sample account in and fills the cloud list with m6-preview", async () => {
    const api = await previewApi("?m6-preview");
    expect(await api.getReaderAccount()).toMatchObject({ signedIn: true, accountId: "preview-account" });
    const cloud = await api.listCloudPublicationProjections();
    expect(cloud.map((item) => item.cloudFileState).sort()).toEqual([
      "ERROR",
      "NONE",
      "READY",
      "READY",
      "READY",
      "READY",
      "UPLOADING",
    ]);
    expect(cloud.filter((item) => item.localPublicationId === null)).toHaveLength(2);
    expect(await api.listOpenPublicationIds()).toHaveLength(1);
    expect(await api.readerLogin({ userName: "lin", password: "x" })).toMatchObject({
      userName: "lin",
      signedIn: true,
    });
  });

  it("keeps notes in memory, newest first, and announces every change as a window event", async () => {
    const api = await previewApi();
    const heard: unknown[] = [];
    await api.listenNotesChanged((change) => heard.push(change));
    const first = await api.saveReaderNote({ id: "n1", publicationId: "quiet-harbour", noteText: "a" });
    await api.saveReaderNote({ id: "n2", publicationId: "sky-courier", noteText: "b" });
    const edited = await api.saveReaderNote({ id: "n1", publicationId: "quiet-harbour", noteText: "a2" });
    expect(edited.createdAt).toBe(first.createdAt);
    expect((await api.listReaderNotes()).map((note) => note.id)).toEqual(["n1", "n2"]);
    expect(await api.listReaderNotes("sky-courier")).toHaveLength(1);
    await api.deleteReaderNote("n2");
    expect(heard.at(-1)).toEqual({ noteId: "n2", publicationId: "sky-courier" });
    expect(await api.listReaderNotes()).toHaveLength(1);
  });

  it("answers settings and transfers from the samples and opens a sample publication through a window event", async () => {
    const api = await previewApi();
    expect(await api.clearContentCache()).toMatchObject({ totalBytes: 0, fileCount: 0, maxMb: 128 });
    expect((await api.setContentCacheMaxMb(256)).maxMb).toBe(256);
    expect(await api.getCloseToTray()).toBe(true);
    expect(await api.startReaderUpload("preview-cloud-002")).toBe("preview-upload");
    expect(await api.startReaderDownload("preview-cloud-123")).toBe("preview-download-123");
    const tasks = await api.listReaderTransferTasks();
    expect(tasks.find((task) => task.taskId === "preview-upload")?.state).toBe("RUNNING");
    const opened: unknown[] = [];
    window.addEventListener("brelm-reader:preview-open", (event) => opened.push((event as CustomEvent).detail));
    expect(await api.openReaderWindow("sky-courier")).toBe(false);
    expect(opened).toEqual([
      { publicationId: "sky-courier", title: "天空信使", author: "第 1 卷", format: "CBZ", locatorJson: null },
    ]);
  });
});

describe("with the host", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    removeFakeHost();
  });

  it("asks for a sync pass after a change of synced data, and merges a burst into one", async () => {
    vi.resetModules();
    const host = installFakeHost((command) => (command === "create_shelf" ? { id: "s1" } : null));
    const api = await import("./index");
    await api.createShelf("科幻", "ebook", "star", "#5F8F7F");
    await api.addPublicationToShelf("p1", "s1");
    await api.movePublicationsToShelf(["p1", "p2"], null);
    await vi.advanceTimersByTimeAsync(500);
    expect(host.calls.filter((call) => call.command === "trigger_reader_sync")).toHaveLength(1);
  });

  it("fails a deleted-publication import that did not import, with the host's message or a code", async () => {
    vi.resetModules();
    let message: string | null = "同名书籍已变化，请重新下载";
    installFakeHost(() => ({ path: "/a.epub", status: "failed", publication: null, historyCandidate: null, message }));
    const api = await import("./index");
    await expect(api.resolveDeletedPublicationImport("/a.epub", "p", "ebook", "same")).rejects.toThrow(message);
    message = null;
    await expect(api.resolveDeletedPublicationImport("/a.epub", "p", "ebook", "same")).rejects.toThrow(
      "IMPORT_RESOLUTION_FAILED",
    );
  });
});
