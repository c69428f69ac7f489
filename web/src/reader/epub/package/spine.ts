// What each spine item of an EPUB is shown as. epub.js lays out only XHTML; publishers also list SVG documents and
// JPEG or PNG images in the spine, and other media types with a manifest fallback chain. An item is shown as the
// first item of its chain (itself first) that the page can show: an XHTML or SVG document as itself, an image alone
// on a generated page; a picture with a text fallback is shown as the picture. When nothing in the chain can be
// shown, the page says so. An SVG document is shown as itself, placed in an XHTML page so
// that epub.js's frame, positions and styles work on it as on any section.

const XHTML_NS = "http://www.w3.org/1999/xhtml";
const SVG_NS = "http://www.w3.org/2000/svg";
/** The class of the body of a page that shows one picture (an SVG document or an image) fitted to the page. */
export const PICTURE_PAGE_CLASS = "brelm-picture-page";
/** A chain longer than this is a loop or a hostile package; the item is not shown. */
const MAX_FALLBACK_STEPS = 16;

const DOCUMENT_TYPES = new Set(["application/xhtml+xml", "text/html"]);
const IMAGE_TYPES = new Set(["image/jpeg", "image/png", "image/gif", "image/webp"]);

export interface ManifestItem {
  href: string;
  mediaType: string;
  fallback?: string;
}

export type SpineItemShown =
  | { kind: "document"; href: string }
  | { kind: "svg"; href: string }
  | { kind: "image"; href: string }
  | { kind: "unsupported"; mediaType: string };

/** The manifest of a package document, by item id, with each item's fallback. */
export function manifestItems(opf: Document): Map<string, ManifestItem> {
  const items = new Map<string, ManifestItem>();
  for (const item of Array.from(opf.getElementsByTagNameNS("*", "item"))) {
    const id = item.getAttribute("id");
    if (!id || items.has(id)) continue;
    items.set(id, {
      href: item.getAttribute("href") ?? "",
      mediaType: (item.getAttribute("media-type") ?? "").trim().toLowerCase(),
      fallback: item.getAttribute("fallback") ?? undefined,
    });
  }
  return items;
}

/** How the spine item `idref` is shown (see the file's opening note). */
export function shownSpineItem(idref: string, manifest: ReadonlyMap<string, ManifestItem>): SpineItemShown {
  const first = manifest.get(idref);
  for (const item of fallbackChain(idref, manifest)) {
    if (DOCUMENT_TYPES.has(item.mediaType)) return { kind: "document", href: item.href };
    if (item.mediaType === "image/svg+xml") return { kind: "svg", href: item.href };
    if (IMAGE_TYPES.has(item.mediaType)) return { kind: "image", href: item.href };
  }
  // An item the manifest does not list is left to epub.js, which says so itself.
  if (!first) return { kind: "document", href: "" };
  return { kind: "unsupported", mediaType: first.mediaType || "?" };
}

/** The manifest item `id` and its fallbacks in order, cut short at a loop or after MAX_FALLBACK_STEPS. */
function fallbackChain(id: string | undefined, manifest: ReadonlyMap<string, ManifestItem>): ManifestItem[] {
  const chain: ManifestItem[] = [];
  const seen = new Set<string>();
  for (; id && !seen.has(id) && seen.size < MAX_FALLBACK_STEPS; ) {
    seen.add(id);
    const item = manifest.get(id);
    if (!item) break;
    chain.push(item);
    id = item.fallback;
  }
  return chain;
}

const drawable = (item: ManifestItem) => IMAGE_TYPES.has(item.mediaType) || item.mediaType === "image/svg+xml";

/**
 * For each manifest item that no page can draw (a PSD, a TIFF) and whose fallback chain holds a picture that one
 * can, the href of that picture, by the item's href: an <img> of the item shows the fallback.
 */
export function imageFallbacks(manifest: ReadonlyMap<string, ManifestItem>): Map<string, string> {
  const out = new Map<string, string>();
  for (const [id, item] of manifest) {
    if (!item.fallback || drawable(item) || DOCUMENT_TYPES.has(item.mediaType)) continue;
    const shown = fallbackChain(id, manifest).find(drawable);
    if (shown) out.set(item.href, shown.href);
  }
  return out;
}

function pictureDocument(): Document {
  return new DOMParser().parseFromString(
    `<html xmlns="${XHTML_NS}"><head><title></title></head><body class="${PICTURE_PAGE_CLASS}"></body></html>`,
    "application/xhtml+xml",
  );
}

/** An XHTML page showing the image at `src` alone, fitted to the page by the preference stylesheet. */
export function imagePage(src: string): Document {
  const doc = pictureDocument();
  const img = doc.createElementNS(XHTML_NS, "img");
  img.setAttribute("src", src);
  img.setAttribute("alt", "");
  doc.body.appendChild(img);
  return doc;
}

/**
 * An XHTML page holding a parsed SVG document's root, or undefined when `svg` is no SVG document. An SVG sized
 * only by its width and height gets the matching viewBox, so that it scales to the page rather than being cut.
 */
export function svgPage(svg: Document): Document | undefined {
  const root = svg.documentElement;
  if (!root || root.namespaceURI !== SVG_NS || root.localName !== "svg") return undefined;
  const doc = pictureDocument();
  const shown = doc.importNode(root, true) as Element;
  const width = parseFloat(shown.getAttribute("width") ?? "");
  const height = parseFloat(shown.getAttribute("height") ?? "");
  if (!shown.hasAttribute("viewBox") && width > 0 && height > 0)
    shown.setAttribute("viewBox", `0 0 ${width} ${height}`);
  doc.body.appendChild(shown);
  return doc;
}
