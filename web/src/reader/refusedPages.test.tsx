// The interrupted page and a refused section's page: in the reading theme of the book they stand for, their two
// ways out apart and each doing its own thing.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { mount, unmountAll } from "../../test/renderComponent";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { DEFAULT_COMIC_PREFERENCES, DEFAULT_EBOOK_PREFERENCES } from "../preferences/readerPreferences";
import { OpeningScreen } from "./OpeningScreen";
import { RefusedSectionPage } from "./shared/RefusedSectionPage";

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  window.localStorage.clear();
  document.body.innerHTML = "";
});

const store = (key: string, theme: string, defaults: object) =>
  window.localStorage.setItem(key, JSON.stringify({ ...defaults, schemaVersion: 2, theme }));

const entry = (format: string) => ({ publicationId: "p", title: "夜读", author: "", format });

describe("the interrupted page", () => {
  it.each([
    ["a book in the night theme", "EPUB", "dark", "#202321"],
    ["a comic in its own sepia theme", "CBZ", "sepia", "#F3E8D0"],
  ])("stands in the reading theme: %s", async (_name, format, theme, ground) => {
    installFakeHost();
    store(STORAGE_KEYS.ebookPreferences, format === "EPUB" ? theme : "paper", DEFAULT_EBOOK_PREFERENCES);
    store(STORAGE_KEYS.comicPreferences, format === "CBZ" ? theme : "paper", DEFAULT_COMIC_PREFERENCES);
    await mount(
      <OpeningScreen entry={entry(format)} error="阅读器已停止" leaving={false} onBack={() => {}} onRetry={() => {}} />,
    );
    const shown = document.querySelector<HTMLElement>(".reader-opening")!;
    expect(shown.dataset.readerTheme).toBe(theme);
    expect(shown.style.getPropertyValue("--reader-background")).toBe(ground);
    expect(shown.querySelectorAll(".reader-opening-actions > button")).toHaveLength(2);
  });

  it("takes no reading theme while the book merely opens", async () => {
    installFakeHost();
    store(STORAGE_KEYS.ebookPreferences, "dark", DEFAULT_EBOOK_PREFERENCES);
    await mount(<OpeningScreen entry={entry("EPUB")} error="" leaving={false} onBack={() => {}} onRetry={() => {}} />);
    expect(document.querySelector<HTMLElement>(".reader-opening")!.dataset.readerTheme).toBeUndefined();
  });
});

describe("a refused section's page", () => {
  it("names the book and the bound, and offers the way back and the contents", async () => {
    installFakeHost();
    const back = vi.fn();
    const contents = vi.fn();
    await mount(
      <RefusedSectionPage title="夜读" reason="《夜读》的章节超出安全限制" onBack={back} onContents={contents} />,
    );
    const page = document.querySelector(".reader-refused-section")!;
    expect(page.querySelector("h1")?.textContent).toBe("夜读");
    expect(page.querySelector(".reader-refused-reason")?.textContent).toBe("《夜读》的章节超出安全限制");
    const [toLibrary, toContents] = Array.from(page.querySelectorAll("button"));
    expect([toLibrary?.textContent, toContents?.textContent]).toEqual(["返回书架", "目录"]);
    toLibrary!.click();
    toContents!.click();
    expect(back).toHaveBeenCalledTimes(1);
    expect(contents).toHaveBeenCalledTimes(1);
  });
});
