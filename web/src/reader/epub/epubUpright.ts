// Latin letters a vertical book sets upright (text-orientation: upright). WebKit stacks each at its glyph's own
// height (two thirds of an em for a capital) rather than a full em, so letters ran into one another down the line.
// Upright letters take the font's full-width forms instead, one em each, as vertical typesetting sets them: every
// rule and style attribute of a vertical section that asks upright text is given font-variant-east-asian:
// full-width, which changes the glyphs drawn and never the text.
import { styleRulesWhere } from "./epubPageHeight";
import { isVerticalDocument } from "./epubStyles";

const SHEET_ATTRIBUTE = "data-brelm-upright";
const XHTML_NS = "http://www.w3.org/1999/xhtml";
const UPRIGHT = /(^|;)\s*(-webkit-|-epub-)?text-orientation\s*:\s*upright\b/i;

const asksUpright = (style: CSSStyleDeclaration) =>
  ["text-orientation", "-webkit-text-orientation"].some((name) => style.getPropertyValue(name).trim() === "upright");

/** Sets the upright Latin of a loaded vertical section document in full-width forms (see the file's note). */
export function setUprightFullWidth(doc: Document): void {
  if (!doc.documentElement || doc.querySelector(`style[${SHEET_ATTRIBUTE}]`) || !isVerticalDocument(doc)) return;
  const selectors = styleRulesWhere(doc, (rule) => asksUpright(rule.style)).map((rule) => rule.selectorText);
  const inline = Array.from(doc.querySelectorAll("[style]")).some((e) => UPRIGHT.test(e.getAttribute("style")!));
  if (inline) selectors.push("[style*='upright' i]");
  if (selectors.length === 0) return;
  const sheet = doc.createElementNS(XHTML_NS, "style");
  sheet.setAttribute(SHEET_ATTRIBUTE, "");
  sheet.textContent = selectors
    .map((selector) => `:is(${selector}) { font-variant-east-asian: full-width; }`)
    .join("\n");
  (doc.head ?? doc.documentElement).appendChild(sheet);
}
