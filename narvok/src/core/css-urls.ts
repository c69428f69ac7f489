// The addresses a style sheet hands its loader, read as CSS's own tokenizer reads them: comments skipped, escapes
// undone (`\64 ata:` is "data:", `\75 rl(` is a url() as any other), every url token and every string (an
// image-set() or a url("...") takes its address from a string) given with its place in the text, so that a bound
// can swap one address for another without touching the rest of the sheet.

export interface CssAddress {
  /** Where the token starts and ends in the sheet's text. */
  start: number;
  end: number;
  /** The address with its escapes undone. */
  value: string;
  /** A url token (written without quotes) or a string. */
  kind: "url" | "string";
}

const isHex = (c: string) => /^[0-9a-fA-F]$/.test(c);
const isSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f";
const isNameChar = (c: string) => /^[A-Za-z0-9_\-]$/.test(c) || c.charCodeAt(0) >= 0x80;

/** Reads the escape at `at` (just after its backslash): the character it stands for and where it ends. */
function escape(css: string, at: number): [string, number] {
  if (at >= css.length) return ["\ufffd", at];
  let end = at;
  while (end < css.length && end - at < 6 && isHex(css[end]!)) end++;
  if (end === at) return [css[at]!, at + 1];
  const code = parseInt(css.slice(at, end), 16);
  if (css[end] === "\r" && css[end + 1] === "\n") end += 2;
  else if (isSpace(css[end])) end += 1;
  const valid = code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
  return [valid ? String.fromCodePoint(code) : "\ufffd", end];
}

const startsEscape = (css: string, at: number) => css[at] === "\\" && css[at + 1] !== "\n" && at + 1 < css.length;

/** Reads a name (an identifier's letters and escapes) from `at`; its value and end. */
function name(css: string, at: number): [string, number] {
  let value = "";
  while (at < css.length) {
    if (startsEscape(css, at)) {
      const [c, next] = escape(css, at + 1);
      value += c;
      at = next;
    } else if (isNameChar(css[at]!)) {
      value += css[at++];
    } else break;
  }
  return [value, at];
}

function string(css: string, at: number): [string, number] {
  const quote = css[at]!;
  let value = "";
  let i = at + 1;
  while (i < css.length) {
    const c = css[i]!;
    if (c === quote) return [value, i + 1];
    if (c === "\n") return [value, i];
    if (c === "\\") {
      if (css[i + 1] === "\n") i += 2;
      else {
        const [e, next] = escape(css, i + 1);
        value += e;
        i = next;
      }
      continue;
    }
    value += c;
    i++;
  }
  return [value, i];
}

/** A url token after "url(" at `at`; its value and end, or no value where it is a bad url (never loaded). */
function urlToken(css: string, at: number): [string | undefined, number] {
  let i = at;
  while (isSpace(css[i])) i++;
  let value = "";
  while (i < css.length) {
    const c = css[i]!;
    if (c === ")") return [value, i + 1];
    if (isSpace(c)) {
      while (isSpace(css[i])) i++;
      if (css[i] === ")" || i >= css.length) return [value, i + 1];
      break;
    }
    if (c === '"' || c === "'" || c === "(") break;
    if (c === "\\") {
      if (!startsEscape(css, i)) break;
      const [e, next] = escape(css, i + 1);
      value += e;
      i = next;
      continue;
    }
    value += c;
    i++;
  }
  // A bad url: its remnants run to the next ")".
  while (i < css.length && css[i] !== ")") i += css[i] === "\\" ? 2 : 1;
  return [undefined, i + 1];
}

/** Every url token and string of a sheet, in order; a url token's place covers its "url(" and ")". */
export function cssAddresses(css: string): CssAddress[] {
  const found: CssAddress[] = [];
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c === "/" && css[i + 1] === "*") {
      const close = css.indexOf("*/", i + 2);
      i = close < 0 ? css.length : close + 2;
    } else if (c === '"' || c === "'") {
      const [value, end] = string(css, i);
      found.push({ start: i, end, value, kind: "string" });
      i = end;
    } else if (isNameChar(c) || startsEscape(css, i)) {
      const wordStart = i;
      const [word, end] = name(css, i);
      if (end === i) {
        i++;
        continue;
      }
      i = end;
      if (css[i] !== "(" || word.toLowerCase() !== "url") continue;
      let j = i + 1;
      while (isSpace(css[j])) j++;
      // url("...") is a function whose string the loop reads next.
      if (css[j] === '"' || css[j] === "'") continue;
      const [value, after] = urlToken(css, i + 1);
      if (value !== undefined) found.push({ start: wordStart, end: after, value, kind: "url" });
      i = after;
    } else i++;
  }
  return found;
}

/**
 * The sheet with each address `swap` answers for replaced (a url token by url("..."), a string by a string), and
 * the rest of the text as it was.
 */
export function swapCssAddresses(css: string, swap: (address: string) => string | undefined): string {
  let out = "";
  let from = 0;
  for (const address of cssAddresses(css)) {
    const replacement = swap(address.value);
    if (replacement === undefined) continue;
    const quoted = `"${replacement.replace(/["\\\n]/g, (c) => (c === "\n" ? "\\a " : `\\${c}`))}"`;
    out += css.slice(from, address.start) + (address.kind === "url" ? `url(${quoted})` : quoted);
    from = address.end;
  }
  return from === 0 ? css : out + css.slice(from);
}
