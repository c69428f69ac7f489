// SVG pictures as an <img> or a sheet shows them. Such a document loads no address but a data URL, and its own
// pictures decode with it: each one (in any attribute, its style attributes and sheets, a nested SVG's own) passes
// the same bound as the book's, through the caller's `bound`. Its animations (SMIL elements, its sheets'
// keyframes and transitions, a <marquee> in a foreignObject) never stop on their own and no page can pause them from outside: the picture keeps
// its first look, with the animation elements taken out and every element's animation and transition set to none
// in its own style attribute (which outranks any sheet of the document, !important or not).
import { swapCssAddresses } from "./css-urls";
import { isDataUrl } from "./data-url";

const SVG_NS = "http://www.w3.org/2000/svg";
const XHTML_NS = "http://www.w3.org/1999/xhtml";
const SMIL = new Set(["animate", "animateMotion", "animateTransform", "animateColor", "set", "discard"]);
const MAY_MOVE = /animat|transition|keyframes|marquee|\\/i;
const STILL_STYLE = "animation: none !important; transition: none !important";

/** What the bound made of one address: the address to show and the pixels it costs its decoder. */
export interface BoundAddress {
  url: string;
  pixels: number;
}

export interface BoundSvg {
  text: string;
  pixels: number;
  changed: boolean;
}

// Text that may hide a picture or an animation from a reader that could not parse the document.
const SUSPECT = /data:|&#|\\|animat|<(?:\w+:)?set\b|<(?:\w+:)?discard\b|keyframes|transition/i;

function hasParserError(doc: Document): boolean {
  return doc.getElementsByTagName("parsererror").length > 0;
}

/**
 * The SVG document with its pictures bounded and its animations taken out; undefined where it cannot be read so
 * (no XML parser here, or markup the parser refuses) and holds text that may hide either, which the caller refuses.
 */
export function boundSvgText(text: string, bound: (url: string) => BoundAddress | undefined): BoundSvg | undefined {
  const Parser = (globalThis as { DOMParser?: typeof DOMParser }).DOMParser;
  const Serializer = (globalThis as { XMLSerializer?: typeof XMLSerializer }).XMLSerializer;
  if (!Parser || !Serializer) return SUSPECT.test(text) ? undefined : { text, pixels: 0, changed: false };
  const doc = new Parser().parseFromString(text, "image/svg+xml");
  if (hasParserError(doc) || !doc.documentElement)
    return SUSPECT.test(text) ? undefined : { text, pixels: 0, changed: false };
  let pixels = 0;
  let changed = false;
  // Only a document whose text may name an animation or a transition (an escape may spell either) is stilled.
  const mayMove = MAY_MOVE.test(text);
  const seen = new Map<string, BoundAddress | undefined>();
  const swap = (url: string): string | undefined => {
    if (!isDataUrl(url)) return undefined;
    let made = seen.get(url);
    if (!seen.has(url)) {
      made = bound(url);
      seen.set(url, made);
      // Each distinct picture decodes once however often the document names it.
      pixels += made?.pixels ?? 0;
    }
    return made && made.url !== url ? made.url : undefined;
  };
  // An xml-stylesheet instruction could bring a sheet of its own in a data URL: the picture does without it.
  for (const node of Array.from(doc.childNodes)) {
    if (node.nodeType === 7) {
      node.parentNode?.removeChild(node);
      changed = true;
    }
  }
  const elements = Array.from(doc.getElementsByTagName("*"));
  for (const element of elements) {
    const moving =
      (element.namespaceURI === SVG_NS && SMIL.has(element.localName)) ||
      (element.namespaceURI === XHTML_NS && element.localName === "marquee");
    if (moving) {
      element.remove();
      changed = true;
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      const value = attribute.value;
      const swapped = isDataUrl(value) ? swap(value) : value.includes("(") ? swapCss(value, swap) : undefined;
      if (swapped !== undefined && swapped !== value) {
        attribute.value = swapped;
        changed = true;
      }
    }
    if (element.localName === "style" && element.textContent) {
      const sheet = element.textContent;
      const swapped = swapCss(sheet, swap);
      if (swapped !== sheet) {
        element.textContent = swapped;
        changed = true;
      }
    }
    if (mayMove && (element.namespaceURI === SVG_NS || element.namespaceURI === XHTML_NS)) {
      const style = element.getAttribute("style");
      element.setAttribute("style", style ? `${style};${STILL_STYLE}` : STILL_STYLE);
      changed = true;
    }
  }
  return { text: changed ? new Serializer().serializeToString(doc) : text, pixels, changed };
}

function swapCss(css: string, swap: (url: string) => string | undefined): string {
  return swapCssAddresses(css, swap);
}
