// The four built-in exporters (EPUB, CBZ, plain text, single-file HTML) and the shared exporter registry they
// fill when the engine loads. Archives are written with fflate; the mimetype member of an EPUB is stored.
import { zipSync, type Zippable } from "fflate";
import { extensionForMediaType } from "../core/media-types";
import { languageMapText } from "../core/metadata";
import type { Book, BlobLike, URLFactory } from "../core/model";
import { makeBlob } from "./blob";
import { escapeAttribute, escapeText } from "../core/text-utils";
import {
  ExporterRegistry,
  bookAuthors,
  bookLanguage,
  bookTitle,
  canExportSelection,
  chooseSections,
  isCollectedUrl,
  resourceBytes,
  sectionMarkup,
  sectionText,
  sectionTitle,
  type BookExporter,
  type ExportCandidate,
  type ExportOptions,
  type ExportSelection,
  type ResourceBytes,
} from "./export";

const enc = new TextEncoder();
const VOID =
  /<(area|base|br|col|embed|hr|img|input|link|meta|source|track|wbr)\b((?:[^>"']|"[^"]*"|'[^']*')*?)\s*\/?>/gi;
const REFERENCE = /(\s(?:src|poster|data|href|xlink:href)\s*=\s*)("([^"]*)"|'([^']*)')/gi;

interface Prepared {
  candidate: ExportCandidate;
  title: string;
  markup: string;
}

async function prepare(book: Book, selection: ExportSelection): Promise<Prepared[]> {
  const out: Prepared[] = [];
  for (const candidate of chooseSections(book, selection)) {
    const markup = await sectionMarkup(candidate.section);
    out.push({ candidate, markup, title: sectionTitle(candidate, markup) });
  }
  return out;
}

const urlFactoryOf = (options: ExportOptions) => options.parserOptions?.urlFactory as URLFactory | undefined;

function bodyContent(markup: string): string {
  const body = /<body\b[^>]*>([\s\S]*)<\/body\s*>/i.exec(markup);
  const inner = body
    ? body[1]!
    : markup
        .replace(/<\?xml[\s\S]*?\?>/gi, "")
        .replace(/<!DOCTYPE[^>]*>/gi, "")
        .replace(/<head\b[\s\S]*?<\/head\s*>/gi, "")
        .replace(/<\/?(html|head|body)\b[^>]*>/gi, "");
  return inner.replace(VOID, (_m, tag: string, rest: string) => `<${tag}${rest.replace(/\s*\/$/, "")}/>`).trim();
}

/** Replaces each collected reference in the markup, storing each distinct URL once. */
async function replaceReferences(markup: string, store: (url: string) => Promise<string | null>): Promise<string> {
  const matches = [...markup.matchAll(REFERENCE)];
  let out = "";
  let last = 0;
  for (const m of matches) {
    const url = m[3] ?? m[4] ?? "";
    const replacement = isCollectedUrl(url) ? await store(url) : null;
    out += markup.slice(last, m.index) + (replacement === null ? m[0] : `${m[1]}"${escapeAttribute(replacement)}"`);
    last = m.index! + m[0].length;
  }
  return out + markup.slice(last);
}

function collectedUrls(markup: string, attributes: RegExp): string[] {
  return [...markup.matchAll(attributes)].map((m) => m[1] ?? m[2] ?? "").filter(isCollectedUrl);
}

const xhtmlPage = (title: string, body: string, head = "") => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>${escapeText(title)}</title>${head}</head>
<body>
${body}
</body>
</html>
`;

class EpubExporter implements BookExporter {
  readonly format = "epub";
  readonly mediaType = "application/epub+zip";
  readonly extension = ".epub";
  canExport = canExportSelection;

  async exportBook(book: Book, selection: ExportSelection, options: ExportOptions = {}): Promise<BlobLike> {
    const sections = await prepare(book, selection);
    const urls = urlFactoryOf(options);
    const resources = new Map<string, { path: string; data: ResourceBytes }>();
    const store = async (url: string, path?: string): Promise<string | null> => {
      const known = resources.get(url);
      if (known) return known.path;
      const data = await resourceBytes(url, urls);
      if (!data) return null;
      const name = path ?? `images/resource-${resources.size + 1}${extensionForMediaType(data.mediaType, url)}`;
      resources.set(url, { path: name, data });
      return name;
    };
    const chapters: { path: string; title: string; id: string; xhtml: string }[] = [];
    for (const { candidate, title, markup } of sections) {
      const n = chapters.length + 1;
      const path = `text/page-${n}.xhtml`;
      let body: string;
      if (candidate.isImage) {
        const data = await resourceBytes(markup.trim(), urls);
        const image = data ? `images/page-${n}${extensionForMediaType(data.mediaType, markup)}` : null;
        if (data && image) resources.set(`page:${n}`, { path: image, data });
        body = image
          ? `<div style="text-align: center; margin: 0; padding: 0;"><img src="../${image}" alt="Page ${n}" style="max-width: 100%; max-height: 100vh;"/></div>`
          : "";
      } else {
        body = await replaceReferences(bodyContent(markup), async (url) => {
          const stored = await store(url);
          return stored ? `../${stored}` : null;
        });
      }
      chapters.push({ path, title, id: candidate.id, xhtml: xhtmlPage(title, body) });
    }

    const now = new Date();
    const identifier = `${options.identifier ?? book.metadata?.identifier ?? "narvok-export"}-first-sections-${now.getTime()}`;
    const bookName = bookTitle(book);
    const title = options.title ?? (bookName ? `${bookName} - First Sections` : "First Sections");
    const creator = bookAuthors(book);
    const modified = now.toISOString().replace(/\.\d{3}Z$/, "Z");
    const manifest = [
      `<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>`,
      ...chapters.map((c, i) => `<item id="chapter-${i + 1}" href="${c.path}" media-type="application/xhtml+xml"/>`),
      ...[...resources.values()].map(
        (r, i) =>
          `<item id="resource-${i + 1}" href="${escapeAttribute(r.path)}" media-type="${escapeAttribute(r.data.mediaType)}"/>`,
      ),
    ];
    const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="pub-id">${escapeText(identifier)}</dc:identifier>
    <dc:title>${escapeText(title)}</dc:title>
${creator ? `    <dc:creator>${escapeText(creator)}</dc:creator>\n` : ""}    <dc:language>${escapeText(bookLanguage(book))}</dc:language>
    <meta property="dcterms:modified">${modified}</meta>
  </metadata>
  <manifest>
    ${manifest.join("\n    ")}
  </manifest>
  <spine>
    ${chapters.map((_, i) => `<itemref idref="chapter-${i + 1}"/>`).join("\n    ")}
  </spine>
</package>
`;
    const files: Zippable = {
      mimetype: [enc.encode("application/epub+zip"), { level: 0 }],
      "META-INF/container.xml": enc.encode(`<?xml version="1.0" encoding="utf-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
`),
      "OEBPS/content.opf": enc.encode(opf),
      "OEBPS/nav.xhtml": enc.encode(navDocument(book, chapters)),
    };
    for (const c of chapters) files[`OEBPS/${c.path}`] = enc.encode(c.xhtml);
    for (const r of resources.values()) files[`OEBPS/${r.path}`] = r.data.bytes;
    return makeBlob(zipSync(files), this.mediaType);
  }
}

function navDocument(book: Book, chapters: { path: string; title: string; id: string }[]): string {
  const byId = new Map<string, string>();
  const indexById = new Map(book.sections.map((s, i) => [String(s.id), i]));
  chapters.forEach((c) => byId.set(c.id, c.path));
  const chapterOf = (href: string): string | undefined => {
    const index = book.resolveHref?.(href)?.index;
    const section = index !== undefined && index >= 0 ? book.sections[index] : undefined;
    const id = section ? String(section.id) : href.split("#")[0]!;
    return indexById.has(id) || byId.has(id) ? byId.get(id) : undefined;
  };
  type Entry = { label: string; href: string; children: Entry[] };
  const build = (items: Book["toc"]): Entry[] =>
    (items ?? []).flatMap((item) => {
      const children = build(item.subitems);
      const path = chapterOf(item.href);
      return path ? [{ label: item.label, href: path, children }] : children;
    });
  let entries = build(book.toc);
  if (entries.length === 0) entries = chapters.map((c) => ({ label: c.title, href: c.path, children: [] }));
  const list = (items: Entry[]): string =>
    `<ol>${items
      .map(
        (e) =>
          `<li><a href="${escapeAttribute(e.href)}">${escapeText(e.label)}</a>${e.children.length ? list(e.children) : ""}</li>`,
      )
      .join("")}</ol>`;
  const first = chapters[0]?.path ?? "nav.xhtml";
  return xhtmlPage(
    "Table of Contents",
    `<nav epub:type="toc" id="toc"><h1>Table of Contents</h1>${list(entries)}</nav>
<nav epub:type="landmarks" hidden=""><ol><li><a epub:type="toc" href="nav.xhtml">Table of Contents</a></li><li><a epub:type="bodymatter" href="${escapeAttribute(first)}">Begin Reading</a></li></ol></nav>`,
  );
}

class CbzExporter implements BookExporter {
  readonly format = "cbz";
  readonly mediaType = "application/vnd.comicbook+zip";
  readonly extension = ".cbz";
  canExport = canExportSelection;

  async exportBook(book: Book, selection: ExportSelection, options: ExportOptions = {}): Promise<BlobLike> {
    const sections = await prepare(book, selection);
    const urls = urlFactoryOf(options);
    const files: Zippable = {};
    for (const { candidate, title, markup } of sections) {
      const base = `page${String(candidate.number).padStart(4, "0")}`;
      if (candidate.isImage) {
        const data = await resourceBytes(markup.trim(), urls);
        if (data) files[`${base}${extensionForMediaType(data.mediaType, markup)}`] = data.bytes;
        continue;
      }
      let counter = 0;
      for (const url of collectedUrls(markup, /\s(?:src|poster)\s*=\s*(?:"([^"]*)"|'([^']*)')/gi)) {
        const data = await resourceBytes(url, urls);
        if (!data) continue;
        counter++;
        files[`${base}-img${String(counter).padStart(2, "0")}${extensionForMediaType(data.mediaType, url)}`] =
          data.bytes;
      }
      if (counter === 0) {
        const text = await sectionText(candidate.section, markup);
        files[`${base}.txt`] = enc.encode(`${title}\n${"=".repeat(Math.min(60, title.length))}\n\n${text}\n`);
      }
    }
    const m = book.metadata ?? {};
    const field = (name: string, value: string | undefined) =>
      value ? `  <${name}>${escapeText(value)}</${name}>\n` : "";
    const publisher = languageMapText(m.publisher);
    files["ComicInfo.xml"] = enc.encode(
      `<?xml version="1.0" encoding="utf-8"?>
<ComicInfo>
  <Title>${escapeText(bookTitle(book) ?? "Unknown")}</Title>
${field("Writer", bookAuthors(book))}${field("Publisher", publisher)}${field("Year", m.published?.slice(0, 4))}${field("LanguageISO", bookLanguage(book) === "und" ? undefined : bookLanguage(book))}${field("Summary", m.description)}  <PageCount>${sections.length}</PageCount>
</ComicInfo>
`,
    );
    return makeBlob(zipSync(files), this.mediaType);
  }
}

const RULE = "═".repeat(60);

class TxtExporter implements BookExporter {
  readonly format = "txt";
  readonly mediaType = "text/plain";
  readonly extension = ".txt";
  canExport = canExportSelection;

  async exportBook(book: Book, selection: ExportSelection): Promise<BlobLike> {
    const sections = await prepare(book, selection);
    const publisher = languageMapText(book.metadata?.publisher);
    const header = [RULE, bookTitle(book) ?? "Untitled"];
    const authors = bookAuthors(book);
    if (authors) header.push(`By ${authors}`);
    if (publisher) header.push(`Publisher: ${publisher}`);
    header.push(RULE);
    const parts = [header.join("\n")];
    for (const { candidate, title, markup } of sections) {
      if (candidate.isImage) {
        parts.push(`${"─".repeat(60)}\n[${title}]`);
        continue;
      }
      const text = (await sectionText(candidate.section, markup)).trim();
      parts.push(`\n${RULE}\n${title}\n${"─".repeat(Math.min(60, title.length))}\n\n${text}`);
    }
    return makeBlob(enc.encode(`${parts.join("\n")}\n`), "text/plain;charset=utf-8");
  }
}

const HTML_STYLE = `body{max-width:720px;margin:0 auto;padding:2em 1em;font:18px/1.75 Georgia,serif;color:#222;background:#fff}
h1,h2,nav{font-family:system-ui,sans-serif}.chapter-content img{max-width:100%}.page-image{text-align:center}
@media (max-width:600px){body{font-size:16px}}
@media (prefers-color-scheme:dark){body{color:#ddd;background:#121212}a{color:#8ab4f8}}`;

class HtmlExporter implements BookExporter {
  readonly format = "html";
  readonly mediaType = "text/html";
  readonly extension = ".html";
  canExport = canExportSelection;

  async exportBook(book: Book, selection: ExportSelection, options: ExportOptions = {}): Promise<BlobLike> {
    const sections = await prepare(book, selection);
    const urls = urlFactoryOf(options);
    const inlined = new Map<string, string | null>();
    const inline = async (url: string): Promise<string | null> => {
      if (!inlined.has(url)) {
        const data = await resourceBytes(url, urls);
        inlined.set(url, data ? `data:${data.mediaType};base64,${base64(data.bytes)}` : null);
      }
      return inlined.get(url)!;
    };
    const title = options.title ?? bookTitle(book) ?? "Untitled";
    const authors = bookAuthors(book);
    const contents = sections.map((s, i) => `<li><a href="#section-${i + 1}">${escapeText(s.title)}</a></li>`).join("");
    const chapters: string[] = [];
    for (const [i, { candidate, title: heading, markup }] of sections.entries()) {
      let content: string;
      if (candidate.isImage) {
        const src = await inline(markup.trim());
        content = src ? `<div class="page-image"><img src="${escapeAttribute(src)}" alt="Page ${i + 1}"/></div>` : "";
      } else {
        content = `<div class="chapter-content">${await replaceReferences(bodyContent(markup), inline)}</div>`;
      }
      chapters.push(
        `<section class="chapter" id="section-${i + 1}"><h2 class="chapter-title">${escapeText(heading)}</h2>${content}</section>`,
      );
    }
    const html = `<!DOCTYPE html>
<html lang="${escapeAttribute(bookLanguage(book))}"><head><meta charset="utf-8"/><title>${escapeText(title)}</title>
<style>${HTML_STYLE}</style></head>
<body><h1>${escapeText(title)}</h1>${authors ? `<p class="author">${escapeText(authors)}</p>` : ""}
<nav><h2>Contents</h2><ol>${contents}</ol></nav>
${chapters.join("\n")}
</body></html>
`;
    return makeBlob(enc.encode(html), "text/html;charset=utf-8");
  }
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export const createEpubExporter = (): BookExporter => new EpubExporter();
export const createCbzExporter = (): BookExporter => new CbzExporter();
export const createTxtExporter = (): BookExporter => new TxtExporter();
export const createHtmlExporter = (): BookExporter => new HtmlExporter();

export const exporterRegistry = new ExporterRegistry();
exporterRegistry.register("epub", createEpubExporter);
exporterRegistry.register("cbz", createCbzExporter);
exporterRegistry.register("txt", createTxtExporter);
exporterRegistry.register("html", createHtmlExporter);
