// Texts of the service layer (relative reading times, default title and author, dialog titles and filters,
// managed-file read failures) and of the comic dialogs it opens.
import type { MessageRow } from "./rows";

export const SERVICE_ROWS: readonly MessageRow[] = [
  ["service.readerApi.existingProgress", "已有阅读进度", "已有閱讀進度", "Progress saved"],
  ["service.readerApi.notStarted", "尚未开始", "尚未開始", "Not started"],
  ["service.readerApi.readMinutesAgo", "{minutes} 分钟前阅读", "{minutes} 分鐘前閱讀", "Read {minutes} min ago"],
  ["service.readerApi.readHoursAgo", "{hours} 小时前阅读", "{hours} 小時前閱讀", "Read {hours} h ago"],
  ["service.readerApi.readYesterday", "昨天阅读", "昨天閱讀", "Read yesterday"],
  ["service.readerApi.readDaysAgo", "{days} 天前阅读", "{days} 天前閱讀", "Read {days} days ago"],
  ["service.readerApi.readWeeksAgo", "{weeks} 周前阅读", "{weeks} 週前閱讀", "Read {weeks} weeks ago"],
  ["service.readerApi.untitled", "未命名内容", "未命名內容", "Untitled"],
  ["service.readerApi.unknownAuthor", "未知作者", "未知作者", "Unknown author"],
  ["service.readerApi.importEbooks", "导入电子书", "匯入電子書", "Import ebooks"],
  ["service.readerApi.ebooks", "电子书", "電子書", "Ebooks"],
  ["service.readerApi.importFailed", "导入失败", "匯入失敗", "Import failed"],
  ["service.readerApi.allReadingNotes", "全部阅读笔记", "全部閱讀筆記", "All reading notes"],
  ["service.readerApi.exportReadingNotes", "导出阅读笔记", "匯出閱讀筆記", "Export reading notes"],
  ["service.readerApi.chooseCustomCover", "选择自定义封面", "選擇自訂封面", "Choose a custom cover"],
  ["service.readerApi.coverImages", "封面图片", "封面圖片", "Cover images"],
  [
    "service.readerApi.managedFilesDesktopOnly",
    "托管文件只能在桌面应用中读取",
    "託管檔案只能在桌面應用程式中讀取",
    "Managed files can only be read in the desktop app.",
  ],
  [
    "service.readerApi.couldNotReadBookFileInformation",
    "无法读取书籍文件信息",
    "無法讀取書籍檔案資訊",
    "Could not read the book file information",
  ],
  [
    "service.readerApi.couldNotReadBookFileChunk",
    "无法读取书籍文件片段",
    "無法讀取書籍檔案片段",
    "Could not read a part of the book file",
  ],
  [
    "service.readerApi.bookFileIncomplete",
    "书籍文件不完整，请重新导入",
    "書籍檔案不完整，請重新匯入",
    "The book file is incomplete. Import it again.",
  ],
  ["comicImport.title", "导入漫画", "匯入漫畫", "Import comics"],
  ["comicImport.files", "选择漫画文件", "選擇漫畫檔案", "Choose comic files"],
  ["comicImport.pages", "{count} 页", "{count} 頁", "{count} pages"],
];
