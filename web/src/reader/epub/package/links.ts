// The links to a book's resources in a section's markup or a sheet, found whole: attribute values that name a file
// (src, href, xlink:href, poster, data), url() tokens and @import strings, in sheets, <style> elements and style
// attributes. Each is resolved against the document that holds it and matched as a whole archive path, so a picture
// "14.jpg" is never taken for "4.jpg" with a "1" before it (a plain search of the text for each resource's name
// swapped the end of one name for the URL of another).

/** The parts of epub.js's resources a link is matched against. */
export interface ResourceTable {
  urls: string[];
  replacementUrls: (string | undefined)[];
  settings: { resolver: (href: string) => string };
}

export type LinkedText = "markup" | "css";

const hasScheme = (link: string) => link.startsWith("//") || /^[a-z][a-z0-9+.-]*:/i.test(link);

const decoded = (path: string) => {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
};

/** The archive path (decoded, from the root) `link` names from the document at `base`, and its fragment. */
export function resolveLink(link: string, base: string): { path: string; fragment: string } | undefined {
  const written = link.trim();
  if (written === "" || written.startsWith("#") || hasScheme(written)) return undefined;
  try {
    const url = new URL(written, new URL(base.startsWith("/") ? base : `/${base}`, "http://book.invalid"));
    return { path: decoded(url.pathname), fragment: url.hash };
  } catch {
    return undefined;
  }
}

const tables = new WeakMap<object, Map<string, number>>();

/** The resources' indexes by their archive paths. */
function pathIndex(resources: ResourceTable): Map<string, number> {
  let index = tables.get(resources);
  if (!index || index.size === 0) {
    index = new Map();
    resources.urls.forEach((href, i) => {
      const path = resolveLink(resources.settings.resolver(href), "/")?.path;
      if (path !== undefined && !index!.has(path)) index!.set(path, i);
    });
    tables.set(resources, index);
  }
  return index;
}

type Swap = (link: string) => string | undefined;

const URL_TOKEN = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^"')\s]*))\s*\)/gi;
const IMPORT_STRING = /(@import\s+)(?:"([^"]*)"|'([^']*)')/gi;

function swapInCss(css: string, swap: Swap): string {
  const swapped = css.replace(URL_TOKEN, (token, double?: string, single?: string, bare?: string) => {
    const link = double ?? single ?? bare ?? "";
    const made = swap(link);
    return made === undefined ? token : `url("${made}")`;
  });
  return swapped.replace(IMPORT_STRING, (token, start: string, double?: string, single?: string) => {
    const made = swap(double ?? single ?? "");
    return made === undefined ? token : `${start}"${made}"`;
  });
}

const LINK_ATTRIBUTE = /(\s(?:src|href|xlink:href|poster|data)\s*=\s*)("([^"]*)"|'([^']*)')/gi;
const STYLE_ATTRIBUTE = /(\sstyle\s*=\s*)("([^"]*)"|'([^']*)')/gi;
const STYLE_ELEMENT = /(<style\b[^>]*>)([\s\S]*?)(<\/style\s*>)/gi;

const unescapeAttribute = (value: string) =>
  value.replace(/&(amp|quot|apos|lt|gt|#39|#34);/g, (_m, name: string) =>
    name === "amp" ? "&" : name === "lt" ? "<" : name === "gt" ? ">" : name === "quot" || name === "#34" ? '"' : "'",
  );

const escapeAttribute = (value: string) => value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function swapInMarkup(markup: string, swap: Swap): string {
  const attributes = markup.replace(LINK_ATTRIBUTE, (token, start: string, _q, double?: string, single?: string) => {
    const made = swap(unescapeAttribute(double ?? single ?? ""));
    return made === undefined ? token : `${start}"${made}"`;
  });
  const styled = attributes.replace(STYLE_ATTRIBUTE, (token, start: string, _q, double?: string, single?: string) => {
    const value = unescapeAttribute(double ?? single ?? "");
    if (!/url\(|@import/i.test(value)) return token;
    return `${start}"${escapeAttribute(swapInCss(value, swap))}"`;
  });
  return styled.replace(STYLE_ELEMENT, (_token, open: string, css: string, close: string) => {
    return `${open}${swapInCss(css, swap)}${close}`;
  });
}

/** Visits every link of `content` with `swap`, which answers its replacement (or undefined to keep it). */
export function swapLinks(content: string, kind: LinkedText, swap: Swap): string {
  return kind === "css" ? swapInCss(content, swap) : swapInMarkup(content, swap);
}

/** The indexes of the resources `content` (markup or a sheet at `base`) links to. */
export function linkedResources(resources: ResourceTable, content: string, base: string, kind: LinkedText): number[] {
  const index = pathIndex(resources);
  const found = new Set<number>();
  swapLinks(content, kind, (link) => {
    const path = resolveLink(link, base)?.path;
    const at = path === undefined ? undefined : index.get(path);
    if (at !== undefined) found.add(at);
    return undefined;
  });
  return [...found];
}

/** `content` with each link to a resource that has its URL made replaced by that URL (the fragment kept). */
export function substituteLinks(resources: ResourceTable, content: string, base: string, kind: LinkedText): string {
  const index = pathIndex(resources);
  return swapLinks(content, kind, (link) => {
    const resolved = resolveLink(link, base);
    const at = resolved === undefined ? undefined : index.get(resolved.path);
    const made = at === undefined ? undefined : resources.replacementUrls[at];
    return made === undefined ? undefined : made + resolved!.fragment;
  });
}
