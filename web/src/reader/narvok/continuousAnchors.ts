// Anchors as the parsers hand them out, reduced to one id: a function anchor is asked with a stand-in document whose
// lookups echo their argument, an object gives its id or name, a selector "[id=…]" or "[name=…]" its value, and any
// other text what follows its last "#".
const ECHO_DOCUMENT = {
  getElementById: (id: string) => id,
  querySelector: (selector: string) => selector,
};

const ATTRIBUTE_SELECTOR = /^\[\s*(?:id|name)\s*=\s*(["']?)(.*?)\1\s*\]$/;

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function normaliseAnchor(anchor: unknown): string | undefined {
  let value: unknown = anchor;
  if (typeof value === "function") {
    try {
      value = (value as (doc: unknown) => unknown)(ECHO_DOCUMENT);
    } catch {
      return undefined;
    }
  }
  if (value && typeof value === "object") {
    const record = value as { id?: unknown; name?: unknown };
    value = record.id ?? record.name;
  }
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  if (!text) return undefined;
  const selector = ATTRIBUTE_SELECTOR.exec(text);
  if (selector) return decode(selector[2]!) || undefined;
  const hash = text.lastIndexOf("#");
  const id = hash >= 0 ? text.slice(hash + 1) : text;
  return id ? decode(id) : undefined;
}

/** "path#fragment" → [path, fragment or null]. */
export function splitAtHash(href: string): [string, string | null] {
  const hash = href.indexOf("#");
  return hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1) || null];
}
