// Sample data of preview mode: the web interface shown in a plain browser without the host. The page address
// parameters "m6-preview" (signed-in sample account, an open sample publication, sample cloud books) and "reader"
// (show the reader window's interface for a publication) change what the preview shows.

export interface Palette {
  background: string;
  foreground: string;
  accent: string;
}

export interface PreviewPublication {
  id: string;
  type: "ebook" | "comic";
  format: string;
  title: string;
  author: string;
  progress: number;
  detail: string;
  shelfIds: string[];
  palette: Palette;
}

export const previewLibrary: readonly PreviewPublication[] = [
  {
    id: "quiet-harbour",
    type: "ebook",
    format: "EPUB",
    title: "静水港",
    author: "林见川",
    progress: 42,
    detail: "12 分钟前阅读",
    shelfIds: [],
    palette: { background: "#2b836b", foreground: "#ffffff", accent: "#bde6d8" },
  },
  {
    id: "northern-lights",
    type: "ebook",
    format: "EPUB",
    title: "北方的光",
    author: "Ada Linden",
    progress: 7,
    detail: "昨天阅读",
    shelfIds: [],
    palette: { background: "#304c63", foreground: "#f8f4e9", accent: "#e0b56d" },
  },
  {
    id: "paper-garden",
    type: "ebook",
    format: "EPUB",
    title: "纸上花园",
    author: "周予安",
    progress: 100,
    detail: "3 天前阅读",
    shelfIds: [],
    palette: { background: "#b45a45", foreground: "#fffaf2", accent: "#f4cdbf" },
  },
  {
    id: "river-notes",
    type: "ebook",
    format: "EPUB",
    title: "河流笔记",
    author: "沈青",
    progress: 0,
    detail: "尚未开始",
    shelfIds: [],
    palette: { background: "#716a9b", foreground: "#ffffff", accent: "#d9d1f2" },
  },
  {
    id: "plain-text-journal",
    type: "ebook",
    format: "TXT",
    title: "旅途手记",
    author: "佚名",
    progress: 63,
    detail: "2 小时前阅读",
    shelfIds: [],
    palette: { background: "#3f5675", foreground: "#f7f2db", accent: "#dfcc7c" },
  },
  {
    id: "sky-courier",
    type: "comic",
    format: "CBZ",
    title: "天空信使",
    author: "第 1 卷",
    progress: 28,
    detail: "5 天前阅读",
    shelfIds: [],
    palette: { background: "#283836", foreground: "#f3eee3", accent: "#7ab3aa" },
  },
  {
    id: "lantern-street",
    type: "comic",
    format: "CBZ",
    title: "灯笼街",
    author: "第 3 话",
    progress: 90,
    detail: "2 周前阅读",
    shelfIds: [],
    palette: { background: "#2b836b", foreground: "#ffffff", accent: "#bde6d8" },
  },
  {
    id: "tide-machine",
    type: "comic",
    format: "CBZ",
    title: "潮汐机器",
    author: "第 2 卷",
    progress: 0,
    detail: "尚未开始",
    shelfIds: [],
    palette: { background: "#b45a45", foreground: "#fffaf2", accent: "#f4cdbf" },
  },
];

function queryParameters(): URLSearchParams {
  return new URLSearchParams(typeof window === "undefined" ? "" : window.location.search);
}

/** "m6-preview": the sample account is signed in, one sample publication is open, the cloud list is filled. */
export function isRichPreview(): boolean {
  return queryParameters().has("m6-preview");
}

/** "reader=<id>": the page shows the reader window's interface for that publication. */
export function previewReaderPublicationId(): string | undefined {
  const id = queryParameters().get("reader");
  return id ? id : undefined;
}

export function findPreviewPublication(id: string): PreviewPublication | undefined {
  return previewLibrary.find((publication) => publication.id === id);
}
