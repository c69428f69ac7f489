// The pictures of one section as its frame will decode them, bounded as the archive's pictures are
// (narvok/pictures). A picture the section carries inline, as a data URL in its markup or its sheets, is read for
// the bytes its decoder will get however the address is spelled (the scheme in any case, tabs inside it, percent
// escapes, CSS escapes, an image-set() string): one past the bound is replaced by our small picture, an animated
// one becomes its first frame. And the section's pictures are bounded together: each distinct picture (inline or
// a member of the archive) takes its pixels from the section's total in the section's order, and one past what is
// left is replaced by ours, so that sixteen pictures each at the bound never reach the frame together. The total
// is shared by the sections a scrolled flow holds at once where the page gives them one (SharedPictureTotal).
import {
  boundDataUrl,
  isDataUrl,
  type PictureBudget,
  refusedPictureUrl,
  SectionPictureBudget,
  swapCssAddresses,
} from "narvok/pictures";

const XLINK_NS = "http://www.w3.org/1999/xlink";
const XHTML_NS = "http://www.w3.org/1999/xhtml";
/** Attributes whose value an element loads as a picture (or a document that shows one). */
const URL_ATTRIBUTES = ["src", "href", "poster", "data", "background"];
const CARRIERS = [...URL_ATTRIBUTES, "srcset", "style"].map((name) => `[${name}]`).join(", ") + ", [*|href], style";

/** The pixels a picture's decoder holds once shown, by the address it is shown at; undefined where unknown. */
export type PicturePixels = (url: string) => number | undefined;

/** Each section document's pictures, bounded together by the steps that see them (its sheets, its elements). */
export const sectionPictures = new WeakMap<Document, SectionPictures>();

/** One section's pictures, each address answered once: what it is shown at (see the file's opening note). */
export class SectionPictures {
  private readonly shown = new Map<string, string>();
  /** What the pictures shown as themselves took from the budget. */
  private taken = 0;
  /** Whether a picture was shown as ours for want of what was left of the budget. */
  private short = false;

  constructor(
    private readonly pixelsOf: PicturePixels = () => undefined,
    private budget: PictureBudget = new SectionPictureBudget(),
  ) {}

  /** Whether a picture was shown as ours for want of room: judged again, it may show as itself. */
  get wantedRoom(): boolean {
    return this.short;
  }

  /**
   * Takes what the section's pictures hold from another budget (its document shown again under a new share) and
   * answers from it from now on; false (nothing taken, the budget kept) where they do not fit in it, or where a
   * picture was shown as ours for want of room, which the new budget may have.
   */
  moveTo(budget: PictureBudget): boolean {
    if (this.short || !budget.take(this.taken)) return false;
    this.budget = budget;
    return true;
  }

  /** The address a picture is shown at: itself, its still or bounded form, or ours. */
  address(url: string, pixels?: number): string {
    const known = this.shown.get(url);
    if (known !== undefined) return known;
    const inline = boundDataUrl(url);
    let shown = inline ? inline.url : url;
    const cost = inline ? inline.pixels : (pixels ?? this.pixelsOf(url) ?? 0);
    if (!inline?.replaced && cost > 0) {
      if (this.budget.take(cost)) this.taken += cost;
      else {
        shown = refusedPictureUrl();
        this.short = true;
      }
    }
    this.shown.set(url, shown);
    return shown;
  }

  /** A sheet's text with each picture address it hands its loader answered by `address`. */
  sheet(css: string): string {
    return swapCssAddresses(css, (url) => {
      const shown = this.address(url);
      return shown === url ? undefined : shown;
    });
  }
}

/** A sheet's text with its inline pictures past the bound replaced (a sheet shared by sections, on its own). */
export function boundSheetPictures(css: string, pictures = new SectionPictures()): string {
  return pictures.sheet(css);
}

/** Elements whose address names no picture of the archive (a document, a sound...): only data URLs are read. */
const NOT_PICTURES = new Set(["iframe", "frame", "script", "audio", "track", "embed", "object", "use"]);

/** Where a picture of the section is named, and how to write what it is shown at. */
interface Place {
  url: string;
  write: (shown: string) => void;
  /** Whether an address of the archive here names a picture, whose pixels count. */
  picture: boolean;
}

/** The candidates of a srcset as the HTML parser splits them: each address and the descriptors after it. */
function srcsetCandidates(value: string): { url: string; rest: string }[] {
  const found: { url: string; rest: string }[] = [];
  let at = 0;
  while (at < value.length) {
    while (at < value.length && /[\s,]/.test(value[at]!)) at++;
    if (at >= value.length) break;
    let end = at;
    while (end < value.length && !/\s/.test(value[end]!)) end++;
    let url = value.slice(at, end);
    let rest = "";
    if (url.endsWith(",")) url = url.replace(/,+$/, "");
    else {
      const comma = value.indexOf(",", end);
      rest = value.slice(end, comma < 0 ? value.length : comma);
      end = comma < 0 ? value.length : comma + 1;
    }
    found.push({ url, rest });
    at = end;
  }
  return found;
}

function placesOf(element: Element, places: Place[]): void {
  if (element.localName === "a" || element.localName === "link") return;
  const picture = !NOT_PICTURES.has(element.localName);
  for (const name of URL_ATTRIBUTES) {
    const url = element.getAttribute(name);
    if (url) places.push({ url, picture, write: (shown) => element.setAttribute(name, shown) });
  }
  const linked = element.getAttributeNS(XLINK_NS, "href");
  if (linked)
    places.push({
      url: linked,
      picture,
      write: (shown) => element.setAttributeNS(XLINK_NS, "xlink:href", shown),
    });
  const srcset = element.getAttribute("srcset");
  if (srcset) {
    const candidates = srcsetCandidates(srcset);
    const shown = candidates.map((candidate) => candidate.url);
    candidates.forEach((candidate, i) =>
      places.push({
        url: candidate.url,
        picture,
        write: (address) => {
          shown[i] = address;
          element.setAttribute("srcset", candidates.map((c, j) => `${shown[j]}${c.rest}`).join(", "));
        },
      }),
    );
  }
}

/**
 * Bounds a section document's pictures as its frame will decode them (see the file's opening note): its elements'
 * addresses in document order, the pixels of the archive's pictures from `pixelsOf` (given each address as the
 * section names it), then its style attributes and the sheets no other step bounds (an SVG's own <style>).
 */
export async function boundInlinePictures(
  doc: Document,
  pictures: SectionPictures = new SectionPictures(),
  pixelsOf: (address: string) => Promise<number | undefined> = async () => undefined,
): Promise<void> {
  const root = doc.documentElement;
  if (!root) return;
  const carrying = Array.from(root.querySelectorAll(CARRIERS));
  const places: Place[] = [];
  for (const element of carrying) placesOf(element, places);
  const pixels = await Promise.all(
    places.map(({ url, picture }) => (isDataUrl(url) || !picture ? undefined : pixelsOf(url).catch(() => undefined))),
  );
  places.forEach((place, i) => {
    const shown = pictures.address(place.url, pixels[i]);
    if (shown !== place.url) place.write(shown);
  });
  for (const element of carrying) {
    const style = element.getAttribute("style");
    if (style) {
      const bounded = pictures.sheet(style);
      if (bounded !== style) element.setAttribute("style", bounded);
    }
    // The page's own step parks an XHTML <style> through the same bound.
    if (element.localName === "style" && element.namespaceURI !== XHTML_NS && element.textContent)
      element.textContent = pictures.sheet(element.textContent);
  }
}
