// Texts of the in-book search drawer on the book pages (engine, PDF and EPUB) and of showing a found match.
import type { MessageRow } from "./rows";

export const SEARCH_ROWS: readonly MessageRow[] = [
  ["page.ebookReaderPage.searchingTheWholeBook", "正在全书搜索…", "正在全書搜尋…", "Searching the whole book…"],
  ["page.ebookReaderPage.matches", "个结果", "個結果", "matches"],
  [
    "page.ebookReaderPage.firstMatches",
    "前 {count} 个结果，后面可能还有",
    "前 {count} 個結果，後面可能還有",
    "First {count} matches; there may be more",
  ],
  ["page.ebookReaderPage.noMatches", "没有找到匹配的内容", "沒有找到符合的內容", "No matches"],
  ["page.ebookReaderPage.searchFailed", "搜索失败", "搜尋失敗", "Search failed"],
  [
    "page.narvokReaderPage.couldNotLocateResult",
    "无法定位到该搜索结果",
    "無法定位到該搜尋結果",
    "Could not locate the search result",
  ],
];
