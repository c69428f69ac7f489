// A book's own style sheets on their way into the section frames. epub.js serialises each section's XHTML document
// and the frame parses that text as HTML, where the text of a <style> element is raw: a serialised "p > span" reaches
// the frame as "p &gt; span" and the rule is lost. So the sheets (linked ones and the section's own <style>
// elements) are parked in an attribute of an empty <style> element, which survives serialising and parsing
// unchanged, and written into the live frame document as text before epub.js measures it. Alternate sheets are left
// off, as a browser leaves them. A sheet's @import rules are read from the book and parked before it (bounded in
// depth and size, a sheet that imports itself on the way left out), and its namespaced attribute selectors renamed
// for HTML (sheetText.ts); its EPUB-prefixed properties given their standard names (sheetProperties.ts).
import { addStandardProperties } from "./sheetProperties";
import { rewriteNamespacedAttributes, takeImports } from "./sheetText";

const XHTML_NS = "http://www.w3.org/1999/xhtml";
/** The attribute of a parked sheet: the sheet's text, as written. */
export const PARKED_SHEET_ATTRIBUTE = "data-brelm-sheet";

/** The archive path ("/OEBPS/style.css") of a style sheet linked from a section, or undefined for outside links. */
export function linkedSheetPath(sectionUrl: string, href: string): string | undefined {
  const link = href.trim();
  if (link === "" || link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link)) return undefined;
  const base = new URL(sectionUrl.startsWith("/") ? sectionUrl : `/${sectionUrl}`, "http://book.invalid/");
  const resolved = new URL(link, base);
  return resolved.host === "book.invalid" ? resolved.pathname : undefined;
}

/** How deep imports are followed, and how much imported text one section's sheets may bring in. */
export const MAX_IMPORT_DEPTH = 4;
export const MAX_IMPORTED_BYTES = 2 * 1024 * 1024;

const relWords = (link: Element) => (link.getAttribute("rel") ?? "").toLowerCase().split(/\s+/);

function parkedSheet(doc: Document, css: string, media: string | null): Element {
  const style = doc.createElementNS(XHTML_NS, "style");
  if (media) style.setAttribute("media", media);
  style.setAttribute(PARKED_SHEET_ATTRIBUTE, css);
  return style;
}

interface SheetText {
  css: string;
  media: string | null;
}

interface ImportBudget {
  bytes: number;
}

type ReadText = (path: string) => Promise<string | undefined>;
type Substitute = (css: string, path: string) => string;

/**
 * A sheet as the frame takes it: first its imported sheets (each made whole the same way), then its own rules with
 * their namespaced attribute selectors renamed, their prefixed properties doubled by standard ones and their resource
 * URLs swapped. `chain` holds the sheets on the way here, so an import loop ends; an import past the depth or the
 * budget is left out.
 */
async function wholeSheet(
  css: string,
  base: string,
  media: string | null,
  read: ReadText,
  substitute: Substitute,
  chain: readonly string[],
  budget: ImportBudget,
  ownUrls: "swap" | "keep" = "swap",
): Promise<SheetText[]> {
  const { imports, rest } = takeImports(css);
  const out: SheetText[] = [];
  for (const rule of imports) {
    const path = linkedSheetPath(base, rule.href);
    if (path === undefined || chain.includes(path) || chain.length > MAX_IMPORT_DEPTH) continue;
    const text = await read(path).catch(() => undefined);
    if (text === undefined || text.length > budget.bytes) continue;
    budget.bytes -= text.length;
    const inner = rule.media ? (media ? null : rule.media) : media;
    const sheets = await wholeSheet(text, path, inner, read, substitute, [...chain, path], budget);
    // Two media lists at once: the import's wraps the imported rules, the element's stays on the element.
    out.push(
      ...(rule.media && media
        ? sheets.map((sheet) => ({ css: `@media ${rule.media} {\n${sheet.css}\n}`, media }))
        : sheets),
    );
  }
  const own = addStandardProperties(rewriteNamespacedAttributes(rest));
  out.push({ css: ownUrls === "swap" ? substitute(own, base) : own, media });
  return out;
}

/**
 * Parks every style sheet of a parsed section document, in document order: each linked sheet (its text read from
 * the archive, its resource URLs swapped for the ones epub.js serves) and each <style> element of the section.
 * An alternate sheet and a sheet missing from the archive are dropped. Each parked text passes `bound` (the
 * section's picture bound) last.
 */
export async function parkBookSheets(
  doc: Document,
  sectionUrl: string,
  readText: (path: string) => Promise<string | undefined>,
  substitute: (css: string, path: string) => string,
  bound: (css: string) => string = (css) => css,
): Promise<void> {
  const sheets = Array.from(doc.getElementsByTagNameNS(XHTML_NS, "*")).filter(
    (element) =>
      (element.localName === "link" && relWords(element).includes("stylesheet")) ||
      (element.localName === "style" && !element.hasAttribute(PARKED_SHEET_ATTRIBUTE)),
  );
  const budget: ImportBudget = { bytes: MAX_IMPORTED_BYTES };
  const park = (element: Element, parts: SheetText[]) =>
    element.replaceWith(...parts.map((part) => parkedSheet(doc, bound(part.css), part.media)));
  for (const element of sheets) {
    const media = element.getAttribute("media");
    if (element.localName === "style") {
      // The section's own rules keep their URLs, which epub.js swaps with the section's; imported sheets are
      // swapped here, as linked ones are.
      const text = element.textContent ?? "";
      park(element, await wholeSheet(text, sectionUrl, media, readText, substitute, [], budget, "keep"));
      continue;
    }
    const path = relWords(element).includes("alternate")
      ? undefined
      : linkedSheetPath(sectionUrl, element.getAttribute("href") ?? "");
    const text = path === undefined ? undefined : await readText(path).catch(() => undefined);
    if (path === undefined || text === undefined) {
      // An outside sheet is never fetched; an alternate one is not applied.
      element.remove();
      continue;
    }
    park(element, await wholeSheet(text, path, media, readText, substitute, [path], budget));
  }
}

/** Writes the parked sheets of a live frame document as their elements' text. */
export function unparkBookSheets(doc: Document): void {
  for (const style of Array.from(doc.querySelectorAll(`style[${PARKED_SHEET_ATTRIBUTE}]`))) {
    style.textContent = style.getAttribute(PARKED_SHEET_ATTRIBUTE);
    style.removeAttribute(PARKED_SHEET_ATTRIBUTE);
  }
}
