// Small text utilities shared by the format parsers and renderers: escaping for markup, entity unescaping,
// selector escaping and an asynchronous replace.

export function escapeTextAndAttribute(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// Asked once for each paragraph and name of a long book: a text with nothing to escape is answered by one scan.
const ATTRIBUTE_SPECIALS = /[&"<>]/;
const TEXT_SPECIALS = /[&<>]/;

export function escapeAttribute(text: string): string {
  if (!ATTRIBUTE_SPECIALS.test(text)) return text;
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function escapeText(text: string): string {
  if (!TEXT_SPECIALS.test(text)) return text;
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const NAMED_ENTITIES: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  "#39": "'",
  nbsp: " ",
};

// One pass over the text, so the "&" that "&amp;" yields can never begin a further reference.
const ENTITY_PATTERN = /&(amp|lt|gt|quot|#39|nbsp|#(\d+)|#x([0-9a-fA-F]+));/g;

/** Code points that cannot stand in a string are shown as U+FFFD: one bad reference in a book's metadata or
 * table of contents must not stop the book from opening. */
function characterOf(codePoint: number): string {
  const valid =
    Number.isSafeInteger(codePoint) &&
    codePoint > 0 &&
    codePoint <= 0x10ffff &&
    !(codePoint >= 0xd800 && codePoint <= 0xdfff);
  return valid ? String.fromCodePoint(codePoint) : "\uFFFD";
}

export function unescapeEntities(text: string | null | undefined): string {
  if (!text) return "";
  return text.replace(ENTITY_PATTERN, (whole, name: string, decimal?: string, hex?: string) => {
    if (decimal !== undefined) return characterOf(Number.parseInt(decimal, 10));
    if (hex !== undefined) return characterOf(Number.parseInt(hex, 16));
    return NAMED_ENTITIES[name] ?? whole;
  });
}

export function escapeSelector(text: string): string {
  return text.replace(/[^\w-]/g, (ch) => `\\${ch}`);
}

/** Replaces every match of a global pattern with the awaited result of `replacer`; the calls run one after
 * another, in match order, so a replacer may rely on earlier results (e.g. a shared resource cache). */
export async function replaceAsync(
  text: string,
  pattern: RegExp,
  replacer: (...match: string[]) => Promise<string>,
): Promise<string> {
  const global = pattern.global ? pattern : new RegExp(pattern.source, pattern.flags + "g");
  const matches = [...text.matchAll(global)];
  const results: string[] = [];
  for (const match of matches) {
    results.push(await replacer(...(match as unknown as string[])));
  }
  let out = "";
  let last = 0;
  matches.forEach((match, i) => {
    const at = match.index ?? 0;
    out += text.slice(last, at) + results[i];
    last = at + match[0].length;
  });
  return out + text.slice(last);
}
