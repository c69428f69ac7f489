// Latin letters a vertical book sets upright (text-orientation: upright). WebKit stacks each at its glyph's own
// height (two thirds of an em for a capital) rather than a full em, so letters ran into one another down the line.
// Upright letters take the font's full-width forms instead, one em each, as vertical typesetting sets them: every
// rule and style attribute of a vertical section that asks upright text is given font-variant-east-asian:
// full-width, which changes the glyphs drawn and never the text. Text a vertical section asks in full width
// (text-transform: full-width, the standard name of -epub-fullwidth) is set the same way and stood upright too, so
// its letters stand one em each like the kana around them rather than lying on their side.
import { styleRulesWhere } from "./pageHeight";
import { isVerticalDocument } from "../frame/styles";

const SHEET_ATTRIBUTE = "data-brelm-upright";
const XHTML_NS = "http://www.w3.org/1999/xhtml";
const UPRIGHT = /(^|;)\s*(-webkit-|-epub-)?text-orientation\s*:\s*upright\b/i;
const FULL_WIDTH = /(^|;)\s*text-transform\s*:\s*(full-width|-epub-fullwidth)\b/i;

const asksUpright = (style: CSSStyleDeclaration) =>
  ["text-orientation", "-webkit-text-orientation"].some((name) => style.getPropertyValue(name).trim() === "upright");

const asksFullWidth = (style: CSSStyleDeclaration) => style.getPropertyValue("text-transform").trim() === "full-width";

/** Sets the upright Latin of a loaded vertical section document in full-width forms (see the file's note). */
export function setUprightFullWidth(doc: Document): void {
  if (!doc.documentElement || doc.querySelector(`style[${SHEET_ATTRIBUTE}]`) || !isVerticalDocument(doc)) return;
  const rules = [
    ...styleRulesWhere(doc, (rule) => asksUpright(rule.style)).map((rule) => `:is(${rule.selectorText}) { ${WIDE} }`),
    ...styleRulesWhere(doc, (rule) => asksFullWidth(rule.style)).map(
      (rule) => `:is(${rule.selectorText}) { ${WIDE}${orients(rule.style) ? "" : ` ${STOOD}`} }`,
    ),
  ];
  const styled = Array.from(doc.querySelectorAll<HTMLElement>("[style]"));
  if (styled.some((element) => UPRIGHT.test(element.getAttribute("style")!)))
    rules.push(`[style*='upright' i] { ${WIDE} }`);
  // A style attribute asking full width is given the two declarations itself: no selector names it alone.
  for (const element of styled) {
    if (!FULL_WIDTH.test(element.getAttribute("style")!)) continue;
    element.style.setProperty("font-variant-east-asian", "full-width");
    if (!orients(element.style)) element.style.setProperty("text-orientation", "upright");
  }
  if (rules.length === 0) return;
  const sheet = doc.createElementNS(XHTML_NS, "style");
  sheet.setAttribute(SHEET_ATTRIBUTE, "");
  sheet.textContent = rules.join("\n");
  (doc.head ?? doc.documentElement).appendChild(sheet);
}

const WIDE = "font-variant-east-asian: full-width;";
const STOOD = "text-orientation: upright;";

/** Whether a rule or style attribute names its text's orientation itself, which then stays the book's. */
const orients = (style: CSSStyleDeclaration) =>
  ["text-orientation", "-webkit-text-orientation"].some((name) => style.getPropertyValue(name).trim() !== "");
