// Texts of the EPUB reader page: its opening, its failures, its contents drawer and its location bar (the texts
// it shares with the other book pages are in the book chrome's rows).
import type { MessageRow } from "./rows";

export const EPUB_ROWS: readonly MessageRow[] = [
  [
    "page.ebookReaderPage.loadingReadingPosition",
    "正在恢复阅读位置",
    "正在恢復閱讀位置",
    "Restoring the reading position",
  ],
  ["page.ebookReaderPage.couldNotOpenEpub", "无法打开 EPUB", "無法開啟 EPUB", "Could not open the EPUB"],
  ["page.ebookReaderPage.couldNotLayOutEpub", "无法重新排版 EPUB", "無法重新排版 EPUB", "Could not lay out the EPUB"],
  ["page.ebookReaderPage.couldNotChangeEpubPage", "无法翻页", "無法翻頁", "Could not change the page"],
  [
    "page.ebookReaderPage.sectionCannotBeShown",
    "这一节的类型（{mediaType}）无法显示，书中也没有可替代的内容",
    "這一節的類型（{mediaType}）無法顯示，書中也沒有可替代的內容",
    "This section is of a kind that cannot be shown ({mediaType}), and the book offers nothing in its place",
  ],
  [
    "page.ebookReaderPage.sectionDidNotShow",
    "这一节在 30 秒内未能显示",
    "這一節在 30 秒內未能顯示",
    "The section did not show within 30 seconds",
  ],
  ["page.ebookReaderPage.placeNotInBook", "书中没有这个位置", "書中沒有這個位置", "The book has no such place"],
  [
    "page.ebookReaderPage.bookPartUnreadable",
    "书中的这一部分无法读取",
    "書中的這一部分無法讀取",
    "This part of the book cannot be read",
  ],
  [
    "page.ebookReaderPage.bookIsProtected",
    "这本书受数字版权保护（DRM），无法在 Brelm Reader 中打开",
    "這本書受數位版權保護（DRM），無法在 Brelm Reader 中開啟",
    "This book is protected by DRM and cannot be opened in Brelm Reader",
  ],
  ["page.ebookReaderPage.sections", "节", "節", "sections"],
  ["page.ebookReaderPage.loadingContents", "正在读取目录", "正在讀取目錄", "Loading the contents"],
  ["upgrade.reader.bookPages", "全书页码", "全書頁碼", "Book pages"],
  [
    "upgrade.reader.sectionTooLarge",
    "《{title}》的章节超出安全限制：单个章节解压或排版后过大",
    "《{title}》的章節超出安全限制：單一章節解壓或排版後過大",
    "A section of “{title}” exceeds the safety limit: it is too large once inflated or laid out",
  ],
  [
    "upgrade.reader.pictureTooLarge",
    "图片像素过多，超出安全上限，未显示",
    "圖片像素過多，超出安全上限，未顯示",
    "Picture not shown: it has more pixels than the safety limit",
  ],
  [
    "upgrade.reader.sectionRefusedLine",
    "这一章节不在阅读器中显示。书中的其他章节可以从目录打开。",
    "這一章節不在閱讀器中顯示。書中的其他章節可以從目錄開啟。",
    "This section is not shown in the reader. The book’s other sections open from the contents.",
  ],
  [
    "page.ebookReaderPage.pageOf",
    "第 {page} / {fallbackPageCount} 页",
    "第 {page} / {fallbackPageCount} 頁",
    "Page {page} of {fallbackPageCount}",
  ],
];
