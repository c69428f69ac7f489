// The export namespace: the export status strip, its menu entry, the folder dialog and the export error messages.
import type { MessageRow } from "./rows";

export const EXPORT_ROWS: readonly MessageRow[] = [
  ["export.statusName", "导出本地资源", "匯出本機資源", "Export local files"],
  ["export.chooseDirectory", "选择导出文件夹", "選擇匯出資料夾", "Choose an export folder"],
  ["export.title", "导出作品", "匯出作品", "Export title"],
  ["export.progress", "正在导出 · {percent}%", "正在匯出 · {percent}%", "Exporting · {percent}%"],
  ["export.done", "导出完成", "匯出完成", "Export complete"],
  ["export.cancelled", "已取消导出", "已取消匯出", "Export cancelled"],
  [
    "export.originalBytes",
    "{count} 个文件 · 保留原始字节",
    "{count} 個檔案 · 保留原始位元組",
    "{count} files · Original bytes preserved",
  ],
  ["export.cancel", "取消导出", "取消匯出", "Cancel export"],
  ["export.menu", "导出原始文件", "匯出原始檔案", "Export original files"],
  [
    "export.localRequired",
    "只能导出已下载到本机的作品。",
    "只能匯出已下載到本機的作品。",
    "Only titles stored on this device can be exported.",
  ],
  [
    "export.busy",
    "已有导出或资源修改正在进行，请稍后重试。",
    "已有匯出或資源修改正在進行，請稍後重試。",
    "An export or resource edit is already running. Try again shortly.",
  ],
  [
    "export.destinationInvalid",
    "请选择应用数据目录以外的可写文件夹。",
    "請選擇應用程式資料目錄以外的可寫入資料夾。",
    "Choose a writable folder outside the application data directory.",
  ],
  [
    "export.noSpace",
    "目标磁盘空间不足，未生成导出文件。",
    "目標磁碟空間不足，未產生匯出檔案。",
    "Not enough space on the destination disk. No files were exported.",
  ],
  [
    "export.writeFailed",
    "写入导出文件失败，请检查目标文件夹。",
    "寫入匯出檔案失敗，請檢查目標資料夾。",
    "The export files could not be written. Check the destination folder.",
  ],
  [
    "export.readFailed",
    "读取作品文件失败，请重新导入后再导出。",
    "讀取作品檔案失敗，請重新匯入後再匯出。",
    "The title's files could not be read. Import it again, then export.",
  ],
  [
    "export.checksumFailed",
    "导出文件校验失败，已删除不完整的文件。",
    "匯出檔案驗證失敗，已刪除不完整的檔案。",
    "The exported files failed their check and were removed.",
  ],
];
