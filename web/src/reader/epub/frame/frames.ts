// What a book's documents may load, and the frames they hold. A section is shown as the srcdoc of a frame of the
// app's own origin, so anything it names that the page has not turned into a book URL (a blob: or data: URL)
// resolves against the app and would be answered by it; the app serves its start page for a path it does not know,
// and a book's <iframe src="other.xhtml"> showed the app inside the book. So every section document carries a
// policy that lets it load book URLs (and the reading serif's two files) and nothing of the app's origin, and each
// frame a book document holds is given the book URL of the document it names, prepared as a section is (paths,
// sheets, resources, the same policy), to a bounded depth; a frame naming anything else shows nothing.
import { READING_SERIF_URLS } from "../../shared/readingFont";

const XHTML_NS = "http://www.w3.org/1999/xhtml";
/** Frames inside frames are given documents this deep at most; deeper ones show nothing. */
export const MAX_FRAME_DEPTH = 3;

const absolute = (url: string) => (typeof location === "undefined" ? url : new URL(url, location.href).href);

/** The policy of a book document: book URLs only, and the reading serif's files. */
export function bookDocumentPolicy(fontUrls: readonly string[] = READING_SERIF_URLS.map(absolute)): string {
  const fonts = fontUrls.map((url) => url.replace(/[;,\s]/g, encodeURIComponent)).join(" ");
  return [
    "default-src 'none'",
    "img-src blob: data:",
    "media-src blob: data:",
    `font-src blob: data:${fonts ? ` ${fonts}` : ""}`,
    "style-src 'unsafe-inline'",
    "frame-src blob:",
    "child-src blob:",
    "form-action 'none'",
  ].join("; ");
}

/**
 * Puts the book document policy first in a parsed book document's head (before anything the policy governs) and
 * takes out its refresh instructions, which would move its frame to an address of the app's origin.
 */
export function fenceBookDocument(doc: Document, policy: string = bookDocumentPolicy()): void {
  const root = doc.documentElement;
  if (!root) return;
  for (const meta of Array.from(doc.getElementsByTagNameNS("*", "meta"))) {
    if ((meta.getAttribute("http-equiv") ?? "").trim().toLowerCase() === "refresh") meta.remove();
  }
  let head = Array.from(root.children).find((child) => child.localName === "head");
  if (!head) {
    head = doc.createElementNS(XHTML_NS, "head");
    root.insertBefore(head, root.firstChild);
  }
  const meta = doc.createElementNS(XHTML_NS, "meta");
  meta.setAttribute("http-equiv", "Content-Security-Policy");
  meta.setAttribute("content", policy);
  head.insertBefore(meta, head.firstChild);
}

const hasScheme = (link: string) => link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link);

/** The archive path ("/OPS/text/b.xhtml") a frame's `src` names from the document at `documentUrl`, or undefined. */
export function framedDocumentPath(documentUrl: string, src: string): string | undefined {
  const link = src.trim();
  if (link === "" || link.startsWith("#") || hasScheme(link)) return undefined;
  const base = new URL(documentUrl.startsWith("/") ? documentUrl : `/${documentUrl}`, "http://book.invalid/");
  const resolved = new URL(link, base);
  if (resolved.host !== "book.invalid") return undefined;
  try {
    return decodeURIComponent(resolved.pathname);
  } catch {
    return resolved.pathname;
  }
}

/**
 * Gives every frame of a parsed book document the book URL `documentUrl` makes of the document its src names
 * (with its fragment); a frame whose document cannot be made, or that names anything else, is left without a src.
 * Frames are sandboxed as the sections' own frames are: no scripts, no forms, no popups.
 */
export async function giveFramesBookUrls(
  doc: Document,
  documentUrl: string,
  urlOf: (path: string) => Promise<string | undefined>,
): Promise<void> {
  for (const frame of Array.from(doc.getElementsByTagNameNS("*", "iframe"))) {
    const src = frame.getAttribute("src") ?? "";
    frame.removeAttribute("src");
    frame.removeAttribute("srcdoc");
    frame.setAttribute("sandbox", "allow-same-origin");
    const path = framedDocumentPath(documentUrl, src);
    const url = path === undefined ? undefined : await urlOf(path).catch(() => undefined);
    if (url === undefined) continue;
    const hash = src.indexOf("#");
    frame.setAttribute("src", url + (hash < 0 ? "" : src.slice(hash)));
  }
}
