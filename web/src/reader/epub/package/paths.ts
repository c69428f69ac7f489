// Resource paths of a book's documents and sheets that name the container's root: a path starting with "/", or one
// that climbs with "../" above the root. Reading systems take both from the container's root (a climb stops at the
// root, never leaving the archive); epub.js finds a resource only by its path relative to the section, so such
// paths are rewritten to that form before it substitutes the resources' URLs.

const hasScheme = (link: string) => link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link);

/** Whether a relative `path` read from the folder `depth` levels below the root would climb above the root. */
function climbsAboveRoot(path: string, depth: number): boolean {
  let level = depth;
  for (const segment of path.split("/")) {
    if (segment === "..") level--;
    else if (segment !== "" && segment !== ".") level++;
    if (level < 0) return true;
  }
  return false;
}

/** The archive path ("/OPS/img/a.png") of `path` from `folder` segments; a climb above the root stops at it. */
function rootedPath(folder: readonly string[], path: string): string[] {
  const out = path.startsWith("/") ? [] : [...folder];
  for (const segment of path.split("/")) {
    if (segment === "..") out.pop();
    else if (segment !== "" && segment !== ".") out.push(segment);
  }
  return out;
}

/**
 * The link `link` of the document at archive path `documentUrl` ("/OPS/text/c.xhtml") rewritten relative to the
 * document's folder when it starts with "/" or climbs above the root; undefined for every other link (kept as is).
 */
export function rootedLink(documentUrl: string, link: string): string | undefined {
  const written = link.trim();
  if (written === "" || hasScheme(written) || written.startsWith("#")) return undefined;
  const end = written.search(/[?#]/);
  const path = end < 0 ? written : written.slice(0, end);
  const rest = end < 0 ? "" : written.slice(end);
  const folder = documentUrl.split("/").filter(Boolean).slice(0, -1);
  if (!path.startsWith("/") && !climbsAboveRoot(path, folder.length)) return undefined;
  const target = rootedPath(folder, path);
  let common = 0;
  while (common < folder.length && common < target.length - 1 && folder[common] === target[common]) common++;
  return "../".repeat(folder.length - common) + target.slice(common).join("/") + rest;
}

const URL_TOKEN = /url\(\s*(["']?)([^"')]*)\1\s*\)/gi;

/** A sheet's text with its url() paths that name the root rewritten (see `rootedLink`). */
export function rootedCss(css: string, sheetUrl: string): string {
  return css.replace(URL_TOKEN, (token, quote: string, link: string) => {
    const rewritten = rootedLink(sheetUrl, link);
    return rewritten === undefined ? token : `url(${quote}${rewritten}${quote})`;
  });
}

const LINK_ATTRIBUTES = ["src", "href", "poster", "data"];
const XLINK_NS = "http://www.w3.org/1999/xlink";

/** Rewrites, in a parsed section document, every resource path that names the root (attributes, sheets, styles). */
export function rootSectionPaths(doc: Document, sectionUrl: string): void {
  for (const element of Array.from(doc.getElementsByTagNameNS("*", "*"))) {
    // A link to another document is the page's own affair (internal links resolve against their section).
    if (element.localName === "a") continue;
    for (const name of LINK_ATTRIBUTES) {
      const value = element.getAttribute(name);
      const rewritten = value === null ? undefined : rootedLink(sectionUrl, value);
      if (rewritten !== undefined) element.setAttribute(name, rewritten);
    }
    const xlink = element.getAttributeNS(XLINK_NS, "href");
    const rewritten = xlink === null ? undefined : rootedLink(sectionUrl, xlink);
    if (rewritten !== undefined) element.setAttributeNS(XLINK_NS, "xlink:href", rewritten);
    const style = element.getAttribute("style");
    if (style !== null && style.includes("url(")) element.setAttribute("style", rootedCss(style, sectionUrl));
    if (element.localName === "style" && element.textContent?.includes("url(")) {
      element.textContent = rootedCss(element.textContent, sectionUrl);
    }
  }
}
