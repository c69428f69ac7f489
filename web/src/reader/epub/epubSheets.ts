// A book's own style sheets on their way into the section frames. epub.js serialises each section's XHTML document
// and the frame parses that text as HTML, where the text of a <style> element is raw: a serialised "p > span" reaches
// the frame as "p &gt; span" and the rule is lost. So the sheets (linked ones and the section's own <style>
// elements) are parked in an attribute of an empty <style> element, which survives serialising and parsing
// unchanged, and written into the live frame document as text before epub.js measures it. Alternate sheets are left
// off, as a browser leaves them.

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

const relWords = (link: Element) => (link.getAttribute("rel") ?? "").toLowerCase().split(/\s+/);

function parkedSheet(doc: Document, css: string, media: string | null): Element {
  const style = doc.createElementNS(XHTML_NS, "style");
  if (media) style.setAttribute("media", media);
  style.setAttribute(PARKED_SHEET_ATTRIBUTE, css);
  return style;
}

/**
 * Parks every style sheet of a parsed section document, in document order: each linked sheet (its text read from
 * the archive, its resource URLs swapped for the ones epub.js serves) and each <style> element of the section.
 * An alternate sheet and a sheet missing from the archive are dropped.
 */
export async function parkBookSheets(
  doc: Document,
  sectionUrl: string,
  readText: (path: string) => Promise<string | undefined>,
  substitute: (css: string, path: string) => string,
): Promise<void> {
  const sheets = Array.from(doc.getElementsByTagNameNS(XHTML_NS, "*")).filter(
    (element) =>
      (element.localName === "link" && relWords(element).includes("stylesheet")) ||
      (element.localName === "style" && !element.hasAttribute(PARKED_SHEET_ATTRIBUTE)),
  );
  for (const element of sheets) {
    const media = element.getAttribute("media");
    if (element.localName === "style") {
      element.replaceWith(parkedSheet(doc, element.textContent ?? "", media));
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
    element.replaceWith(parkedSheet(doc, substitute(text, path), media));
  }
}

/** Writes the parked sheets of a live frame document as their elements' text. */
export function unparkBookSheets(doc: Document): void {
  for (const style of Array.from(doc.querySelectorAll(`style[${PARKED_SHEET_ATTRIBUTE}]`))) {
    style.textContent = style.getAttribute(PARKED_SHEET_ATTRIBUTE);
    style.removeAttribute(PARKED_SHEET_ATTRIBUTE);
  }
}
