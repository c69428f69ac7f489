// Test-side library items: a shown book with plain defaults, any field replaced by `extra`.
import type { ShownItem } from "./libraryView";

export function item(id: string, extra: Partial<ShownItem> = {}): ShownItem {
  return {
    id,
    type: "ebook",
    format: "EPUB",
    title: id,
    author: "",
    progress: 0,
    detail: "",
    coverPath: null,
    sourcePath: "",
    sourceFileName: "",
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: [],
    palette: { background: "#000", foreground: "#fff", accent: "#888" },
    ...extra,
  };
}
