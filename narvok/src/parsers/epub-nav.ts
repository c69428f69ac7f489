// Tables of contents for EPUB books: the navigation document's toc, page-list and landmarks navs, and the NCX,
// read first with a tolerant tag scanner (many NCX files are not well-formed XML) and then as XML.
import type { DOMDocumentLike, Landmark, TOCItem } from "../core/model";
import {
  NS,
  attr,
  attrNS,
  childElements,
  childrenNamed,
  descendantsNamed,
  resolveEpubHref,
  textOf,
  words,
  type XmlElement,
} from "./epub-paths";

export interface Navigation {
  toc?: TOCItem[];
  pageList?: TOCItem[];
  landmarks?: Landmark[];
}

const decode = (text: string) => {
  try {
    return decodeURI(text);
  } catch {
    return text;
  }
};

const olOf = (el: XmlElement | undefined) => childElements(el).find((c) => c.localName === "ol");

function navList(ol: XmlElement | undefined, base: string, withType: boolean): (TOCItem & { type?: string[] })[] {
  const entries: (TOCItem & { type?: string[] })[] = [];
  for (const li of childrenNamed(ol, "li")) {
    const kids = childElements(li);
    const link = kids.find((c) => c.localName === "a");
    const span = link ?? kids.find((c) => c.localName === "span");
    const label = textOf(span) || (span && attr(span, "title")) || "";
    const raw = link ? attr(link, "href") : undefined;
    const entry: TOCItem & { type?: string[] } = { label, href: raw ? decode(resolveEpubHref(raw, base)) : "" };
    if (withType) entry.type = link ? words(attrNS(link, NS.epub, "type", "epub")) : [];
    const sub = navList(olOf(li), base, withType);
    if (sub.length > 0) entry.subitems = sub;
    entries.push(entry);
  }
  return entries;
}

export function readNavDocument(doc: DOMDocumentLike, base: string): Navigation {
  const out: Navigation = {};
  for (const nav of descendantsNamed(doc, "nav")) {
    const types = words(attrNS(nav, NS.epub, "type", "epub"));
    if (!out.toc && types.includes("toc")) out.toc = navList(olOf(nav), base, false);
    else if (!out.pageList && types.includes("page-list")) out.pageList = navList(olOf(nav), base, false);
    else if (!out.landmarks && types.includes("landmarks")) {
      out.landmarks = navList(olOf(nav), base, true).map((e) => ({ label: e.label, href: e.href, type: e.type ?? [] }));
    }
  }
  return out;
}

// ---- NCX -----------------------------------------------------------------------------------------------------

export function unescapeNcx(text: string): string {
  return text
    .replace(/<!\[CDATA\[([\s\S]*?)\]\]>/g, "$1")
    .replace(/&(#x[0-9a-f]+|#\d+|lt|gt|quot|apos|amp);/gi, (whole, name: string) => {
      const lower = name.toLowerCase();
      if (lower.startsWith("#")) {
        const code = lower.startsWith("#x") ? parseInt(lower.slice(2), 16) : parseInt(lower.slice(1), 10);
        return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : "";
      }
      return { lt: "<", gt: ">", quot: '"', apos: "'", amp: "&" }[lower] ?? whole;
    });
}

const localOf = (name: string) => name.slice(name.indexOf(":") + 1);

function regionOf(text: string, container: string): string | undefined {
  const open = new RegExp(`<([\\w.-]+:)?${container}\\b[^>]*>`).exec(text);
  if (!open) return undefined;
  const close = new RegExp(`</([\\w.-]+:)?${container}\\s*>`).exec(text.slice(open.index + open[0].length));
  const start = open.index + open[0].length;
  return close ? text.slice(start, start + close.index) : text.slice(start);
}

/** Reads a navMap or pageList from the NCX text without an XML parser. */
export function scanNcx(text: string, container: "navMap" | "pageList", base: string): TOCItem[] {
  const region = regionOf(text, container);
  if (region === undefined) return [];
  const point = container === "navMap" ? "navPoint" : "pageTarget";
  const top: TOCItem[] = [];
  const stack: TOCItem[] = [];
  const tag = /<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<![^>]*>|<(\/?)([\w.:-]+)([^>]*?)(\/?)>/g;
  let inText = -1;
  let match: RegExpExecArray | null;
  while ((match = tag.exec(region))) {
    if (match[2] === undefined) continue;
    const closing = match[1] === "/";
    const name = localOf(match[2]);
    const selfClosed = match[4] === "/";
    const current = stack[stack.length - 1];
    if (name === point) {
      if (closing) {
        const done = stack.pop();
        if (done?.subitems?.length === 0) delete done.subitems;
        continue;
      }
      const entry: TOCItem = { label: "", href: "", subitems: [] };
      if (current) (current.subitems ??= []).push(entry);
      else top.push(entry);
      if (!selfClosed) stack.push(entry);
      else delete entry.subitems;
    } else if (name === "content" && !closing && current) {
      const src = /\ssrc\s*=\s*("([^"]*)"|'([^']*)')/.exec(match[3] ?? "");
      const value = src ? (src[2] ?? src[3] ?? "") : "";
      current.href = decode(resolveEpubHref(unescapeNcx(value), base));
    } else if (name === "text") {
      if (!closing && !selfClosed) inText = tag.lastIndex;
      else if (closing && inText >= 0 && current) {
        const label = unescapeNcx(region.slice(inText, match.index)).trim();
        current.label = current.label ? `${current.label} ${label}`.trim() : label;
        inText = -1;
      }
    }
  }
  return top;
}

function ncxEntries(parent: XmlElement | undefined, point: string, base: string): TOCItem[] {
  return childrenNamed(parent, point).map((el) => {
    const label = textOf(childrenNamed(childrenNamed(el, "navLabel")[0], "text")[0]);
    const src = childrenNamed(el, "content")[0];
    const raw = src ? attr(src, "src") : undefined;
    const entry: TOCItem = { label, href: raw ? decode(resolveEpubHref(raw, base)) : "" };
    const subitems = ncxEntries(el, point, base);
    if (subitems.length > 0) entry.subitems = subitems;
    return entry;
  });
}

export function readNcxDocument(doc: DOMDocumentLike, base: string): Navigation {
  const navMap = descendantsNamed(doc, "navMap")[0];
  const pageList = descendantsNamed(doc, "pageList")[0];
  const out: Navigation = {};
  if (navMap) out.toc = ncxEntries(navMap, "navPoint", base);
  if (pageList) out.pageList = ncxEntries(pageList, "pageTarget", base);
  return out;
}
