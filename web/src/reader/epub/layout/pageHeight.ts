// Sections sized by the page: sections of one picture, in every flow, and sections sized by percentages of the page,
// in scrolled flow. Covers ask "height: 100%" of their root, body or picture; paginated flow gives the body the
// page's height, but scrolled flow sizes each frame by its content, so a percentage has no definite base: the
// cover's frame fell to nothing, drew its picture as a speck, or showed it at its width, taller than the screen.
// Such a section is given the reading area's height (PAGE_HEIGHT_PROPERTY, kept up to date by the page on a resize)
// before epub.js lays it out.
import { isVerticalDocument, PAGE_HEIGHT_PROPERTY } from "../frame/styles";
import { PICTURE_PAGE_CLASS } from "../package/spine";

/** The attribute that marks the picture of a section of one picture, which is fitted to the reading area. */
export const FITTED_PICTURE_ATTRIBUTE = "data-brelm-fitted";
/** The attribute that marks each element between that picture and the body: its block margins would add to the page. */
export const PICTURE_WRAPPER_ATTRIBUTE = "data-brelm-fitted-wrapper";
const SHEET_ATTRIBUTE = "data-brelm-page-height";
const XHTML_NS = "http://www.w3.org/1999/xhtml";

const PAGE = `var(${PAGE_HEIGHT_PROPERTY}, 100vh)`;
const HEIGHT_PROPERTIES = ["height", "min-height", "max-height"];

// The rules of a section of one picture, and of a section with text whose root or body asks a percentage. "html body"
// outweighs the preference sheet's padding of the body, which comes later in the document. A section of one picture
// is one reading area high, its picture either filling that page (a cover, a picture asking a percentage of it) or
// kept at its own size up to the page's (any other).
const NO_BLOCK_ROOM =
  "margin-top: 0 !important; margin-bottom: 0 !important; padding-top: 0 !important; padding-bottom: 0 !important;";
const PICTURE_PAGE_RULES = [
  `html { height: ${PAGE} !important; min-height: 0 !important; }`,
  `html body { height: 100% !important; min-height: 0 !important; ${NO_BLOCK_ROOM} box-sizing: border-box !important; }`,
  `body [${PICTURE_WRAPPER_ATTRIBUTE}] { ${NO_BLOCK_ROOM} }`,
];
export const PICTURE_SECTION_RULES = [
  ...PICTURE_PAGE_RULES,
  `body [${FITTED_PICTURE_ATTRIBUTE}] { display: block !important; width: 100% !important; height: ${PAGE} !important;` +
    " max-width: 100% !important; max-height: none !important; min-height: 0 !important; margin: 0 auto !important;" +
    " object-fit: contain !important; }",
].join("\n");
export const CAPPED_PICTURE_RULES = [
  ...PICTURE_PAGE_RULES,
  `body [${FITTED_PICTURE_ATTRIBUTE}] { display: block !important; max-width: 100% !important;` +
    ` max-height: ${PAGE} !important; min-height: 0 !important; margin-left: auto !important;` +
    " margin-right: auto !important; object-fit: contain !important; }",
].join("\n");
export const TEXT_SECTION_RULES = `html { min-height: ${PAGE} !important; }`;

const asksPercentage = (value: string | null | undefined) => !!value && value.includes("%");

function styleAsksPercentage(style: CSSStyleDeclaration): boolean {
  return HEIGHT_PROPERTIES.some((property) => asksPercentage(style.getPropertyValue(property)));
}

/** The style rules of the document's sheets that ask a percentage height, in the media the frame is shown in. */
const percentageRules = (doc: Document) => styleRulesWhere(doc, (rule) => styleAsksPercentage(rule.style));

/** The style rules of the document's sheets that pass `test`, in the media the frame is shown in. */
export function styleRulesWhere(doc: Document, test: (rule: CSSStyleRule) => boolean): CSSStyleRule[] {
  const view = doc.defaultView;
  const out: CSSStyleRule[] = [];
  const visit = (rules: CSSRuleList) => {
    for (const rule of Array.from(rules)) {
      if (rule instanceof (view?.CSSStyleRule ?? CSSStyleRule)) {
        if (test(rule)) out.push(rule);
      } else if (rule instanceof (view?.CSSMediaRule ?? CSSMediaRule)) {
        if (view?.matchMedia?.(rule.media.mediaText).matches ?? true) visit(rule.cssRules);
      } else if ("cssRules" in rule) {
        visit((rule as CSSGroupingRule).cssRules);
      }
    }
  };
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      visit(sheet.cssRules);
    } catch {
      // A sheet the frame may not read asks nothing of ours.
    }
  }
  return out;
}

/** Whether an element asks a percentage height: by a rule, its own style, or (a picture) its height attribute. */
function elementAsksPercentage(element: Element, rules: readonly CSSStyleRule[]): boolean {
  const own = (element as HTMLElement).style;
  if (own && styleAsksPercentage(own)) return true;
  if (element.localName !== "html" && element.localName !== "body" && asksPercentage(element.getAttribute("height")))
    return true;
  return rules.some((rule) => {
    try {
      return element.matches(rule.selectorText);
    } catch {
      return false;
    }
  });
}

// Text the book hides (a title kept for the contents alone) shows nothing on the page.
function hidden(element: Element, body: Element): boolean {
  const view = element.ownerDocument.defaultView;
  for (let at: Element | null = element; at && at !== body.parentElement; at = at.parentElement) {
    if (view?.getComputedStyle(at).display === "none") return true;
  }
  return false;
}

/** The one picture (an image or an outermost SVG) of a body that shows no text besides, or undefined. */
export function solePicture(body: HTMLElement): Element | undefined {
  const pictures = Array.from(body.querySelectorAll("img, svg")).filter(
    (picture) => !picture.parentElement?.closest("svg"),
  );
  if (pictures.length !== 1) return undefined;
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!(node as Text).data.trim() || !parent || parent.closest("svg")) continue;
    if (!hidden(parent, body)) return undefined;
  }
  return pictures[0];
}

/** Whether a section of one picture is the book's cover: its first, named so, or marked so by its markup. */
export function isCoverSection(doc: Document, section: { index: number; href: string }): boolean {
  if (section.index === 0 || /cover/i.test(section.href.split("/").pop() ?? "")) return true;
  return Array.from(doc.getElementsByTagName("*")).some((element) =>
    (element.getAttribute("epub:type") ?? element.getAttribute("role") ?? "")
      .split(/\s+/)
      .some((type) => /^(doc-)?cover$/.test(type)),
  );
}

/**
 * Gives a loaded section document the reading area's height `pageHeight` when it is a section of one picture, or,
 * in scrolled flow, when its root or body asks a percentage height (see the file's note):
 *  - a section of one picture and no text, wherever it stands in the spine, is shown as a page of one picture is:
 *    its root and body one reading area high, the picture whole inside it. A cover, or a picture asking a
 *    percentage, fills that page at the body's width whatever sizes its picture (a picture sized by its width alone
 *    ran past the screen, and in paginated flow laid the cover out two pages wide with nothing on the second); any
 *    other picture keeps its own size up to the page's (an advertisement plate drawn at its 818 px stood 200 px past
 *    the reading area, and a small ornament is not blown up to a screen);
 *  - in scrolled flow, a section with text whose root or body asks a percentage gets a root at least that high, so
 *    that what the book places in the page's height (a title centred on it) is placed as on a page; its text still
 *    sets the frame's height, as the frame follows its content.
 * Pages made for a picture spine item and vertical sections (which scrolled flow lays out at the reading area's
 * height already) are left alone; in paginated flow text is left alone (epub.js gives every body the page's height
 * there).
 */
export function fitPercentageHeights(
  doc: Document,
  pageHeight: number,
  options: { cover?: boolean; paginated?: boolean } = {},
): void {
  const root = doc.documentElement;
  const body = doc.body;
  if (!root || !body || body.classList.contains(PICTURE_PAGE_CLASS) || isVerticalDocument(doc)) return;
  const picture = solePicture(body);
  if (options.paginated && !picture) return;
  const rules = percentageRules(doc);
  const pageAsks = !options.paginated && (elementAsksPercentage(root, rules) || elementAsksPercentage(body, rules));
  if (!picture && !pageAsks) return;
  const fills = !!picture && (options.cover || pageAsks || elementAsksPercentage(picture, rules));
  root.style.setProperty(PAGE_HEIGHT_PROPERTY, `${pageHeight}px`);
  if (picture) {
    picture.setAttribute(FITTED_PICTURE_ATTRIBUTE, fills ? "" : "capped");
    for (let at = picture.parentElement; at && at !== body; at = at.parentElement)
      at.setAttribute(PICTURE_WRAPPER_ATTRIBUTE, "");
  }
  const sheet = doc.createElementNS(XHTML_NS, "style");
  sheet.setAttribute(SHEET_ATTRIBUTE, "");
  sheet.textContent = !picture ? TEXT_SECTION_RULES : fills ? PICTURE_SECTION_RULES : CAPPED_PICTURE_RULES;
  (doc.head ?? root).appendChild(sheet);
}
