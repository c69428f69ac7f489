// The EPUB resource loader: serves each manifest item once, with its internal references rewritten to object
// URLs, through a reference-counted cache. Documents get their class-matched CSS inlined into style attributes
// and their scripts disabled (the served markup is shown, never run); nothing outside the archive is fetched.
import { collectStyleImports, mergeDeclarations, parseSimpleRules } from "../core/css";
import { narvokDebugLog } from "../core/debug";
import { sniffImageSize } from "../core/image-size";
import { boundPicture, notePicturePixels } from "../core/picture-bounds";
import { mediaTypeOfUrl } from "../core/media-types";
import type { DOMAdapter, DOMDocumentLike, URLFactory } from "../core/model";
import { replaceAsync } from "../core/text-utils";
import { withoutInternalSubset } from "../core/xml-subset";
import {
  MEDIA,
  NS,
  attr,
  attributesOf,
  isExternalHref,
  normalizeEpubPath,
  parseXmlText,
  parserErrorText,
  resolveEpubHref,
  type MemberIndex,
  type XmlElement,
} from "./epub-paths";
import type { ZipLoader } from "./zip";

export interface ManifestItem {
  id: string;
  href: string;
  mediaType: string;
  properties: string[];
  mediaOverlay?: string;
}

interface Cached {
  result: string;
  count: number;
  isUrl: boolean;
}

const MEDIA_BY_EXTENSION: Record<string, string> = {
  ".xhtml": MEDIA.xhtml,
  ".xht": MEDIA.xhtml,
  ".html": MEDIA.html,
  ".htm": MEDIA.html,
  ".css": MEDIA.css,
  ".ncx": MEDIA.ncx,
  ".opf": MEDIA.opf,
  ".ttf": "font/ttf",
  ".otf": "font/otf",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
};

function mediaTypeOfPath(path: string): string {
  const ext = /\.[^./]+$/.exec(path)?.[0]?.toLowerCase() ?? "";
  return MEDIA_BY_EXTENSION[ext] ?? mediaTypeOfUrl(path);
}

const isDocumentType = (type: string) => type === MEDIA.xhtml || type === MEDIA.html || type === MEDIA.svg;
const CSS_URL = /url\(\s*(["']?)([^"')]+)\1\s*\)|@import\s+(["'])([^"']+)\3/gi;
const STYLE_LINK = /(^|\s)(stylesheet|icon|apple-touch-icon)(\s|$)/i;

export class ResourceLoader {
  private readonly cache = new Map<string, Cached>();
  private readonly pending = new Map<string, Promise<string>>();
  private readonly manifest: (ManifestItem & { path: string })[];

  constructor(
    manifest: readonly ManifestItem[],
    private readonly zip: ZipLoader,
    private readonly members: MemberIndex,
    private readonly adapter: DOMAdapter,
    private readonly urls: URLFactory,
  ) {
    this.manifest = manifest.map((m) => ({ ...m, path: normalizeEpubPath(m.href) }));
  }

  findResourceItem(path: string): ManifestItem | undefined {
    const wanted = normalizeEpubPath(path);
    if (!wanted) return undefined;
    const exact = this.manifest.find((m) => m.path === wanted);
    if (exact) return exact;
    const suffix = `/${wanted}`;
    const bySuffix = this.manifest.find((m) => m.path.endsWith(suffix));
    if (bySuffix) {
      narvokDebugLog("epub", "resource entry matched by suffix", { path, match: bySuffix.href });
      return bySuffix;
    }
    const member = this.members.find(wanted);
    return member
      ? { id: member.path, href: member.filename, mediaType: mediaTypeOfPath(member.path), properties: [] }
      : undefined;
  }

  /** The item's served form: rewritten markup for documents, an object URL for anything else ("" when missing). */
  async loadItem(item: ManifestItem, seen: ReadonlySet<string> = new Set()): Promise<string> {
    const cached = this.cache.get(item.href);
    if (cached) {
      cached.count++;
      return cached.result;
    }
    let pending = this.pending.get(item.href);
    if (!pending) {
      pending = this.build(item, new Set([...seen, item.href]));
      this.pending.set(item.href, pending);
    }
    try {
      const result = await pending;
      const entry = this.cache.get(item.href);
      if (entry) entry.count++;
      else this.cache.set(item.href, { result, count: 1, isUrl: !isDocumentType(item.mediaType) && result !== "" });
      return result;
    } finally {
      this.pending.delete(item.href);
    }
  }

  /** Rewrites one reference found in the document at `base`; unmatched references stay as written. */
  async loadHref(href: string, base: string, seen: ReadonlySet<string> = new Set()): Promise<string> {
    const trimmed = href.trim();
    if (!trimmed || trimmed.startsWith("#") || isExternalHref(trimmed)) return href;
    const resolved = resolveEpubHref(trimmed, base);
    const [path, fragment] = splitFragment(resolved);
    const item = this.findResourceItem(path);
    if (!item || seen.has(item.href)) {
      narvokDebugLog("epub", "resource item not found", { base, href, resolved });
      return href;
    }
    // A linked document is named by its package path: serving its markup inside an attribute makes no sense,
    // and loading it here could wait on itself through a cycle of documents.
    if (isDocumentType(item.mediaType)) return resolved;
    const result = await this.loadItem(item, seen);
    if (!result) {
      narvokDebugLog("epub", "resource attr kept original value", { base, href, resolved });
      return resolved;
    }
    narvokDebugLog("epub", "resource attr replaced", { base, href, resolved });
    return fragment ? `${result}#${fragment}` : result;
  }

  unref(href: string): void {
    const entry = this.cache.get(href);
    if (!entry || --entry.count > 0) return;
    if (entry.isUrl) this.urls.revokeURL(entry.result);
    this.cache.delete(href);
  }

  destroy(): void {
    for (const entry of this.cache.values()) if (entry.isUrl) this.urls.revokeURL(entry.result);
    this.cache.clear();
  }

  private async build(item: ManifestItem, seen: ReadonlySet<string>): Promise<string> {
    if (isDocumentType(item.mediaType)) return this.buildDocument(item);
    if (item.mediaType === MEDIA.css) {
      const text = await this.zip.loadText(item.href);
      if (!text?.trim()) return "";
      return this.urls.createURL(await this.rewriteCss(text, item.href, seen), MEDIA.css);
    }
    const blob = await this.zip.loadBlob(item.href, item.mediaType);
    if (!blob) return "";
    // A picture past the bound its own header gives becomes ours before anything decodes it.
    const bounded = boundPicture(new Uint8Array(await blob.arrayBuffer()), item.mediaType);
    const url = this.urls.createURL(bounded.bytes, bounded.type);
    notePicturePixels(url, bounded.pixels);
    return url;
  }

  private parseDocument(text: string, item: ManifestItem): DOMDocumentLike {
    const asHtml = () => this.adapter.parseHTML(withoutInternalSubset(text), MEDIA.html);
    let doc: DOMDocumentLike;
    try {
      doc = parseXmlText(this.adapter, text, item.mediaType);
    } catch (error) {
      if (item.mediaType === MEDIA.svg) throw error;
      return asHtml();
    }
    const root = doc.documentElement as XmlElement | null;
    if (item.mediaType === MEDIA.svg) return doc;
    if (parserErrorText(doc) !== undefined || !root?.namespaceURI) return asHtml();
    return doc;
  }

  private async buildDocument(item: ManifestItem): Promise<string> {
    const text = await this.zip.loadText(item.href);
    if (!text) return "";
    let doc: DOMDocumentLike;
    try {
      doc = this.parseDocument(text, item);
    } catch {
      return "";
    }
    const elements = allElements(doc);
    disableScripts(elements);
    await this.inlineStyles(elements, item.href);
    await this.rewriteReferences(elements, item.href);
    return this.adapter.serialize ? this.adapter.serialize(doc) : text;
  }

  private async inlineStyles(elements: XmlElement[], base: string): Promise<void> {
    const sheets: string[] = [];
    const seen = new Set<string>();
    const collect = async (css: string, cssBase: string) => {
      for (const imported of collectStyleImports(css)) {
        const item = this.cssItem(imported, cssBase);
        if (!item || seen.has(item.href)) continue;
        seen.add(item.href);
        const text = await this.zip.loadText(item.href);
        if (text) await collect(text, item.href);
      }
      sheets.push(css);
    };
    for (const el of elements) {
      if (el.localName === "style") await collect(el.textContent ?? "", base);
      else if (el.localName === "link") {
        const href = attr(el, "href");
        const item = href ? this.cssItem(href, base) : undefined;
        if (!item || seen.has(item.href)) continue;
        seen.add(item.href);
        const text = await this.zip.loadText(item.href);
        if (text) await collect(text, item.href);
      }
    }
    const rules = parseSimpleRules(sheets.join("\n"));
    if (rules.length === 0) return;
    for (const el of elements) {
      const classes = new Set((attr(el, "class") ?? "").split(/\s+/).filter(Boolean));
      if (classes.size === 0) continue;
      const matched = rules.filter((r) => r.matches(el.localName, classes)).map((r) => r.declarations);
      if (matched.length === 0) continue;
      const fromRules = matched.reduce((acc, d) => mergeDeclarations(acc, d), "");
      el.setAttribute?.("style", mergeDeclarations(fromRules, attr(el, "style") ?? ""));
    }
  }

  private cssItem(href: string, base: string): ManifestItem | undefined {
    if (!href.trim() || isExternalHref(href)) return undefined;
    const item = this.findResourceItem(splitFragment(resolveEpubHref(href, base))[0]);
    return item?.mediaType === MEDIA.css ? item : undefined;
  }

  private rewriteCss(css: string, base: string, seen: ReadonlySet<string>): Promise<string> {
    return replaceAsync(css, CSS_URL, async (whole, q1, url, q2, imported) => {
      const target = url ?? imported ?? "";
      const rewritten = await this.loadHref(target, base, seen);
      if (rewritten === target) return whole;
      return url !== undefined ? `url(${q1 ?? ""}${rewritten}${q1 ?? ""})` : `@import ${q2}${rewritten}${q2}`;
    });
  }

  private async rewriteReferences(elements: XmlElement[], base: string): Promise<void> {
    const set = (el: XmlElement, name: string, value: string) => el.setAttribute?.(name, value);
    const rewrite = async (el: XmlElement, name: string, keepOriginal: boolean) => {
      const value = attr(el, name);
      if (value === undefined) return;
      const rewritten = await this.loadHref(value, base);
      if (rewritten === value) return;
      set(el, name, rewritten);
      if (keepOriginal) set(el, `data-narvok-original-${name}`, resolveEpubHref(value, base));
    };
    const isScript = (el: XmlElement) => el.localName === "script";
    for (const el of elements) if (el.localName === "link" && isStyleLink(el)) await rewrite(el, "href", false);
    for (const el of elements) {
      if (!["a", "area", "link"].includes(el.localName) && !isScript(el)) await rewrite(el, "href", false);
    }
    for (const el of elements) {
      if (isScript(el)) continue;
      await rewrite(el, "src", true);
      if (el.localName === "img") await this.fillImageSize(el);
    }
    for (const el of elements) await rewrite(el, "poster", true);
    for (const el of elements) if (el.localName === "object") await rewrite(el, "data", true);
    for (const el of elements) {
      if (attr(el, "href") !== undefined || isScript(el)) continue;
      const xlink = attributesOf(el).find((a) => a.localName === "href" && a.namespaceURI === NS.xlink);
      if (!xlink) continue;
      const rewritten = await this.loadHref(xlink.value, base);
      if (rewritten === xlink.value) continue;
      const native = el as XmlElement & { setAttributeNS?(ns: string, name: string, value: string): void };
      if (native.setAttributeNS) native.setAttributeNS(NS.xlink, "xlink:href", rewritten);
      set(el, "data-narvok-original-href", resolveEpubHref(xlink.value, base));
    }
    for (const el of elements) {
      const srcset = attr(el, "srcset");
      if (srcset === undefined) continue;
      const parts = await Promise.all(
        srcset.split(",").map(async (candidate) => {
          const [url, ...descriptor] = candidate.trim().split(/\s+/);
          if (!url) return candidate.trim();
          return [await this.loadHref(url, base), ...descriptor].join(" ");
        }),
      );
      set(el, "srcset", parts.filter(Boolean).join(", "));
    }
    for (const el of elements) {
      if (el.localName === "style") {
        const css = el.textContent ?? "";
        const rewritten = await this.rewriteCss(css, base, new Set());
        if (rewritten !== css) el.textContent = rewritten;
      }
      const style = attr(el, "style");
      if (style) {
        const rewritten = await this.rewriteCss(style, base, new Set());
        if (rewritten !== style) set(el, "style", rewritten);
      }
    }
  }

  private async fillImageSize(el: XmlElement): Promise<void> {
    const width = attr(el, "width");
    const height = attr(el, "height");
    if (width !== undefined && height !== undefined) return;
    const original = attr(el, "data-narvok-original-src");
    const item = original ? this.findResourceItem(original) : undefined;
    if (!item || !item.mediaType.startsWith("image/") || item.mediaType === MEDIA.svg) return;
    const blob = await this.zip.loadBlob(item.href, item.mediaType);
    const size = blob ? sniffImageSize(new Uint8Array(await blob.arrayBuffer())) : null;
    if (!size) return;
    const pixels = (v: string) => {
      const m = /^\s*(\d+(?:\.\d+)?)(px)?\s*$/i.exec(v);
      const n = m ? Number(m[1]) : NaN;
      return n > 0 ? n : undefined;
    };
    if (width === undefined && height === undefined) {
      el.setAttribute?.("width", String(size.width));
      el.setAttribute?.("height", String(size.height));
    } else if (width !== undefined) {
      const w = pixels(width);
      if (w) el.setAttribute?.("height", String(Math.max(1, Math.round((w * size.height) / size.width))));
    } else {
      const h = pixels(height!);
      if (h) el.setAttribute?.("width", String(Math.max(1, Math.round((h * size.width) / size.height))));
    }
  }
}

function splitFragment(href: string): [string, string | undefined] {
  const hash = href.indexOf("#");
  return hash < 0 ? [href, undefined] : [href.slice(0, hash), href.slice(hash + 1)];
}

function isStyleLink(el: XmlElement): boolean {
  const rel = attr(el, "rel") ?? "";
  if (STYLE_LINK.test(rel)) return true;
  const as = (attr(el, "as") ?? "").toLowerCase();
  return /(^|\s)(preload|prefetch)(\s|$)/i.test(rel) && as !== "document" && as !== "html";
}

function allElements(doc: DOMDocumentLike): XmlElement[] {
  const list = doc.getElementsByTagName ? Array.from(doc.getElementsByTagName("*")) : [];
  return list.filter((e): e is XmlElement => e.nodeType === 1);
}

/** The served markup is for display only: script bodies are emptied, their type made inert, and inline event
 * handlers cleared, so a book's script cannot run in whatever shows the markup. */
function disableScripts(elements: XmlElement[]): void {
  for (const el of elements) {
    if (el.localName === "script") {
      el.textContent = "";
      el.setAttribute?.("type", "text/plain");
    }
    for (const a of attributesOf(el)) {
      if (/^on/i.test(a.localName) && !a.namespaceURI) el.setAttribute?.(a.localName, "");
    }
  }
}
