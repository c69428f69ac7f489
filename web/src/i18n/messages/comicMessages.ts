// Texts of the comic reader page: its toolbar, contents drawer, location bar and the page images' states.
import type { MessageRow } from "./rows";

export const COMIC_ROWS: readonly MessageRow[] = [
  ["page.comicReaderPage.complete", "全本", "全本", "Complete"],
  ["page.comicReaderPage.comicMode", "阅读模式", "閱讀模式", "Reading mode"],
  ["page.comicReaderPage.stripScroll", "条漫滚动", "條漫捲動", "Vertical strip"],
  ["page.comicReaderPage.readingDirection", "阅读方向", "閱讀方向", "Reading direction"],
  ["page.comicReaderPage.imageFit", "图片适配", "圖片適配", "Image fit"],
  ["page.comicReaderPage.fitHeight", "适合高度", "適合高度", "Fit height"],
  ["page.comicReaderPage.fitWidth", "适合宽度", "適合寬度", "Fit width"],
  ["page.comicReaderPage.paper", "纸张", "紙張", "Paper"],
  ["page.comicReaderPage.white", "白色", "白色", "White"],
  ["page.comicReaderPage.sepia", "羊皮纸", "羊皮紙", "Sepia"],
  ["page.comicReaderPage.green", "护眼绿", "護眼綠", "Green"],
  ["page.comicReaderPage.dark", "夜间", "夜間", "Dark"],
  ["page.comicReaderPage.volumes", "卷", "卷", "volumes"],
  ["page.comicReaderPage.pages", "页", "頁", "pages"],
  [
    "page.comicReaderPage.page2",
    "第 {target} / {pageCount} 页",
    "第 {target} / {pageCount} 頁",
    "Page {target} of {pageCount}",
  ],
  ["page.comicReaderPage.contents", "目录", "目錄", "Contents"],
  ["page.comicReaderPage.previousPage", "上一页", "上一頁", "Previous page"],
  ["page.comicReaderPage.nextPage", "下一页", "下一頁", "Next page"],
  ["page.comicReaderPage.fullscreen", "全屏", "全螢幕", "Full screen"],
  [
    "page.comicReaderPage.thisComicHasNoReadableJpegPngOrWebpImages",
    "这部漫画里没有可读的 JPEG、PNG 或 WebP 图片。",
    "這部漫畫裡沒有可讀的 JPEG、PNG 或 WebP 圖片。",
    "This comic has no readable JPEG, PNG or WebP images.",
  ],
  [
    "comicImport.relocation",
    "原来的阅读位置已无法对应，已从第一页开始。",
    "原來的閱讀位置已無法對應，已從第一頁開始。",
    "The saved position no longer matches this comic; reading starts at the first page.",
  ],
  ["comicImport.loadingPage", "正在载入页面…", "正在載入頁面…", "Loading page…"],
  ["comicImport.retry", "重试", "重試", "Retry"],
];
