// Texts of PDF reading: the page errors of the pdf.js views and the first-page covers made after an import.
import type { MessageRow } from "./rows";

export const PDF_ROWS: readonly MessageRow[] = [
  ["page.narvokReaderPage.couldNotRenderPdfPage", "无法渲染 PDF 第", "無法渲染 PDF 第", "Could not render PDF page"],
  [
    "page.narvokReaderPage.thePdfHasNoDisplayablePages",
    "这个 PDF 没有可显示的页面",
    "這個 PDF 沒有可顯示的頁面",
    "The PDF has no displayable pages",
  ],
  [
    "page.narvokReaderPage.pdfHasTooManyPages",
    "这个 PDF 有 {count} 页，超过了可显示的 {limit} 页",
    "這個 PDF 有 {count} 頁，超過了可顯示的 {limit} 頁",
    "The PDF has {count} pages, more than the {limit} that can be shown",
  ],
  [
    "page.narvokReaderPage.pdfIsPasswordProtected",
    "这本书受密码保护，无法在这里打开",
    "這本書受密碼保護，無法在這裡開啟",
    "The book is protected by a password and cannot be opened here",
  ],
  [
    "page.narvokReaderPage.pdfIsDamaged",
    "文件已损坏，或者不是 PDF",
    "檔案已損毀，或者不是 PDF",
    "The file is damaged or is not a PDF",
  ],
  ["app.generatingPdfCovers", "正在生成 PDF 封面", "正在產生 PDF 封面", "Generating PDF covers"],
  [
    "app.importedPdfCoverSWereNotGeneratedUseTheContext",
    "已导入 {length} 项；{pdfCoverFailures} 个 PDF 封面未生成，可在右键菜单中更换封面",
    "已匯入 {length} 項；{pdfCoverFailures} 個 PDF 封面未產生，可在右鍵選單中更換封面",
    "Imported {length} items; {pdfCoverFailures} PDF covers were not generated. Use the context menu to change a cover",
  ],
];
