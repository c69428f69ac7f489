import { beforeAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, buttonByText, click, mount as mountElement, settle } from "../../test/renderComponent";
import { LibraryWindow } from "../app/LibraryWindow";
import { clearViewStates } from "../library/viewState";
import { readingActivitiesLoader, readingStatisticsLoader } from "../services/readerApi";
import { loadLibraryPages } from "../app/libraryPages";

// Every view is unmounted after its test, so that no listener of an earlier test answers in a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

let host: FakeHost;

beforeEach(() => {
  clearViewStates();
  readingStatisticsLoader.invalidate();
  readingActivitiesLoader.invalidate();
  host = installFakeHost((command) => {
    if (command === "list_publications" || command === "list_shelves" || command === "list_open_publication_ids")
      return [];
    if (
      command === "list_reader_notes" ||
      command === "list_reading_statistics" ||
      command === "list_reading_activities"
    )
      return [];
    return null;
  });
});

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  removeFakeHost();
  document.body.innerHTML = "";
});

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("library window pages", () => {
  it("opens the notes, statistics and details pages from the rail and shows an export wherever the user is", async () => {
    const { container } = await mount(<LibraryWindow />);
    await settle();
    const rail = (text: string) =>
      [...container.querySelectorAll("button")].find((button) => button.textContent?.includes(text));

    await click(rail("读书笔记"));
    await settle();
    expect(container.querySelector(".reader-notes-page h1")?.textContent).toBe("书籍笔记");
    expect(container.querySelector(".notes-empty h2")?.textContent).toBe("还没有书籍笔记");

    await click(rail("阅读统计"));
    await settle();
    expect(container.querySelector(".reading-stats-page h1")?.textContent).toBe("阅读统计");
    expect(container.querySelector(".stats-trend-note")?.textContent).toBe(
      "累计历史已保留，日级趋势将从下一次阅读开始记录",
    );

    await click(rail("阅读详情"));
    await settle();
    expect(container.querySelector(".reading-details-page .notes-empty h3")?.textContent).toBe("还没有阅读时间记录");

    host.deliver("reader-export-changed", {
      taskId: "t",
      phase: "COPYING",
      copiedBytes: 1,
      totalBytes: 4,
      fileCount: 1,
      errorKey: null,
    });
    await settle();
    expect(container.querySelector(".publication-export-status p")?.textContent).toBe("正在导出 · 25%");
    expect(buttonByText(container, "取消")).toBeDefined();
  });
});
