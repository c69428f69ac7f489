// Removes the internal subset of a document's DOCTYPE before the web view parses a book's markup, so that no entity a
// book declares is ever expanded (an entity that expands to itself a billion times would hang the reader, and an
// external one could name a local file). The DOCTYPE itself, with its public and system ids, stays as it was.

/** The markup with the "[ … ]" of its DOCTYPE cut out; markup without one is returned as it is. */
export function stripInternalSubset(markup: string): string {
  const start = findDoctype(markup);
  if (start < 0) return markup;
  let at = start + "<!DOCTYPE".length;
  let quote = "";
  for (; at < markup.length; at++) {
    const ch = markup[at]!;
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === ">") {
      return markup;
    } else if (ch === "[") {
      const end = subsetEnd(markup, at + 1);
      // A subset that never closes leaves nothing safe to keep of the declaration: the DOCTYPE is cut at its "[".
      if (end < 0) return markup.slice(0, at) + ">";
      return markup.slice(0, at) + markup.slice(end + 1);
    }
  }
  return markup;
}

// The DOCTYPE can only come before the root element: comments and processing instructions may precede it.
function findDoctype(markup: string): number {
  let at = 0;
  while (at < markup.length) {
    const open = markup.indexOf("<", at);
    if (open < 0) return -1;
    if (markup.startsWith("<?", open)) {
      const close = markup.indexOf("?>", open + 2);
      if (close < 0) return -1;
      at = close + 2;
    } else if (markup.startsWith("<!--", open)) {
      const close = markup.indexOf("-->", open + 4);
      if (close < 0) return -1;
      at = close + 3;
    } else {
      return markup.slice(open, open + 9).toUpperCase() === "<!DOCTYPE" ? open : -1;
    }
  }
  return -1;
}

// The index of the "]" that closes a subset opened just before `from`: quoted literals, comments and processing
// instructions inside it may hold "]" or ">" themselves.
function subsetEnd(markup: string, from: number): number {
  let at = from;
  let quote = "";
  while (at < markup.length) {
    const ch = markup[at]!;
    if (quote) {
      if (ch === quote) quote = "";
      at++;
    } else if (markup.startsWith("<!--", at)) {
      const close = markup.indexOf("-->", at + 4);
      if (close < 0) return -1;
      at = close + 3;
    } else if (markup.startsWith("<?", at)) {
      const close = markup.indexOf("?>", at + 2);
      if (close < 0) return -1;
      at = close + 2;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      at++;
    } else if (ch === "]") {
      return at;
    } else {
      at++;
    }
  }
  return -1;
}
