// An EPUB's navigation as the page uses it. epub.js keeps every link of the navigation document (or NCX) as
// written there, relative to that document's folder, and looks sections up by their href relative to the package
// document: a navigation document in a folder of its own ("OPS/nav/toc.xhtml") would give links the spine does not
// know. Each link is resolved here against its document's folder before the page asks anything of it. An entry
// whose link holds only a picture is named by the picture's alt text, else its title, else the target's file name.
// A document the spine lists more than once is reached at the first copy after the reader's position.
import { flattenToc, type TocEntry } from "./locators";
import type { EpubBook, EpubNavItem } from "../types";

const hasScheme = (link: string) => link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link);

/** `path` ("a/../b/c.xhtml") resolved onto the folder `base` (segments); a climb above it stays as leading "../". */
function joined(base: readonly string[], path: string): string {
  const out = [...base];
  let above = 0;
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment !== "..") out.push(segment);
    else if (out.length > 0) out.pop();
    else above++;
  }
  return "../".repeat(above) + out.join("/");
}

/**
 * A link written in the navigation document at `documentHref` (relative to the package document), as a href
 * relative to the package document with its fragment. Links with a URL scheme are kept as written.
 */
export function packageRelativeLink(documentHref: string, link: string): string {
  const written = link.trim();
  if (written === "" || hasScheme(written)) return written;
  const hash = written.indexOf("#");
  const path = hash < 0 ? written : written.slice(0, hash);
  const fragment = hash < 0 ? "" : written.slice(hash);
  const [documentPath = ""] = documentHref.split("#");
  const folder = documentPath.split("/").slice(0, -1);
  // A bare fragment points into the navigation document itself.
  const resolved = path === "" ? joined([], documentPath) : joined(path.startsWith("/") ? [] : folder, path);
  return resolved + fragment;
}

/** The file name a link points at, decoded where it decodes ("ch%202.xhtml#x" gives "ch 2.xhtml"). */
function fileNameOf(link: string): string {
  const name = (link.split("#")[0] ?? "").split("/").filter(Boolean).pop() ?? "";
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

/**
 * The labels of the navigation document's links that hold no text, by their href as written: the alt text of the
 * first picture inside, else its title (or the link's own), else nothing.
 */
export function pictureLabels(doc: Document): Map<string, string> {
  const labels = new Map<string, string>();
  for (const link of Array.from(doc.getElementsByTagNameNS("*", "a"))) {
    const href = link.getAttribute("href");
    if (href === null || labels.has(href) || (link.textContent ?? "").trim() !== "") continue;
    const picture = Array.from(link.getElementsByTagNameNS("*", "*")).find((element) =>
      ["img", "image", "svg"].includes(element.localName),
    );
    const named = [picture?.getAttribute("alt"), picture?.getAttribute("title"), link.getAttribute("title")]
      .map((value) => value?.trim() ?? "")
      .find((value) => value !== "");
    if (named) labels.set(href, named);
  }
  return labels;
}

/**
 * Navigation items with every link resolved against `documentHref` and every empty label filled: from `labels`
 * (by the link as written), else the target's file name. The items are rewritten in place and returned.
 */
export function tidyNavItems<T extends EpubNavItem>(
  items: T[] | undefined,
  documentHref: string,
  labels: ReadonlyMap<string, string> = new Map(),
): T[] {
  for (const item of items ?? []) {
    const written = item.href ?? "";
    if ((item.label ?? "").trim() === "") item.label = labels.get(written) ?? fileNameOf(written);
    item.href = packageRelativeLink(documentHref, written);
    tidyNavItems(item.subitems, documentHref, labels);
  }
  return items ?? [];
}

interface NavigationInternals {
  packaging?: { navPath?: string; ncxPath?: string };
  navigation?: { toc?: EpubNavItem[]; landmarks?: EpubNavItem[] };
  pageList?: { pages?: unknown; pageList?: Array<{ href?: string }> };
  load?: (path: string, type?: string) => Promise<unknown>;
}

/**
 * The book's contents flattened for the drawer, with the links of its table of contents, landmarks and page list
 * resolved (see the file's opening note). An empty list for a book whose navigation is missing or unreadable.
 */
export async function loadContents(book: EpubBook): Promise<TocEntry[]> {
  const navigation = await book.loaded.navigation.catch(() => undefined);
  const internals = book as unknown as NavigationInternals;
  const documentHref = internals.packaging?.navPath || internals.packaging?.ncxPath || "";
  const toc = navigation?.toc ?? [];
  const needsLabels = flattenToc(toc).some((entry) => entry.label === "");
  let labels: Map<string, string> | undefined;
  if (needsLabels && documentHref && internals.packaging?.navPath && internals.load) {
    const doc = await internals.load.call(book, documentHref, "xml").catch(() => undefined);
    if (doc && typeof (doc as Document).getElementsByTagNameNS === "function") labels = pictureLabels(doc as Document);
  }
  tidyNavItems(toc, documentHref, labels);
  tidyNavItems(internals.navigation?.landmarks, documentHref);
  for (const page of internals.pageList?.pageList ?? []) {
    if (page.href) page.href = packageRelativeLink(documentHref, page.href);
  }
  return flattenToc(toc);
}

/** A path with its escapes decoded, for comparing hrefs that one side writes encoded. */
function decodedPath(href: string): string {
  const path = href.split("#")[0] ?? "";
  try {
    return decodeURI(path);
  } catch {
    return path;
  }
}

/** The spine indices whose document is the one `target` (a package-relative href, maybe with a fragment) names. */
export function spineCopies(spineHrefs: readonly string[], target: string): number[] {
  const wanted = decodedPath(target);
  const out: number[] = [];
  spineHrefs.forEach((href, index) => {
    if (decodedPath(href) === wanted) out.push(index);
  });
  return out;
}

/**
 * The spine index a link to a document listed more than once lands on: the first copy after `current` (the shown
 * spine index), else the first copy. Undefined when the document is listed once or not at all (epub.js's own
 * lookup is right then).
 */
export function landingCopy(
  spineHrefs: readonly string[],
  target: string,
  current: number | undefined,
): number | undefined {
  const copies = spineCopies(spineHrefs, target);
  if (copies.length < 2) return undefined;
  return copies.find((index) => current !== undefined && index > current) ?? copies[0];
}

/** The hrefs of the book's spine items, in spine order. */
export function spineHrefsOf(book: EpubBook): string[] {
  const hrefs: string[] = [];
  book.spine.each((section) => hrefs.push(section.href));
  return hrefs;
}
