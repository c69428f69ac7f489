// The opening screen's line: a place to go back to only for a book read before, and never the library's placeholder
// for an unknown author inside a sentence.
import { afterEach, describe, expect, it } from "vitest";
import { mount, unmountAll } from "../../test/renderComponent";
import { isUnknownAuthor } from "../services/readerApi/libraryItems";
import { translate } from "../i18n/i18n";
import { OpeningScreen } from "./OpeningScreen";
import type { TabEntry } from "./tabs";

afterEach(async () => {
  await unmountAll();
  document.body.innerHTML = "";
});

const entry = (extra: Partial<TabEntry>): TabEntry => ({
  publicationId: "p",
  title: "春夜",
  author: "",
  format: "EPUB",
  ...extra,
});

describe("the opening screen's line", () => {
  it.each([
    ["a book never opened", { readBefore: false, author: "林晚舟" }, "正在打开这本书"],
    ["a book read before, by a known author", { readBefore: true, author: "林晚舟" }, "正在回到 林晚舟 的书页"],
    ["a book read before, author unknown", { readBefore: true, author: "" }, "正在回到上次读到的地方"],
    ["the content not come yet", { author: "林晚舟" }, "正在准备阅读内容"],
  ])("%s", async (_name, extra, line) => {
    await mount(<OpeningScreen entry={entry(extra)} error="" leaving={false} onBack={() => {}} onRetry={() => {}} />);
    expect(document.querySelector(".reader-opening")?.textContent).toContain(line);
    expect(document.querySelector(".reader-opening")?.textContent).not.toContain("未知作者");
  });

  it("takes the library's unknown-author placeholder for no author", () => {
    expect(isUnknownAuthor(translate("service.readerApi.unknownAuthor"))).toBe(true);
    expect(isUnknownAuthor("林晚舟")).toBe(false);
  });
});
