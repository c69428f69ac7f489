// The MOBI 6 text stream's page breaks and "filepos" link targets, found in the bytes themselves. The stream is
// read one code unit a byte (Latin-1), and the two scans below match exactly what /<\s*(?:mbp:)?pagebreak[^>]*>/gi
// and /filepos\s*=\s*['"]?(\d+)['"]?/gi match in that reading, without making a string of the whole stream: for a
// book of 10 MB of text that string took a fifth of a second to make on a two-core machine, before the first page.

const LT = 0x3c;
const GT = 0x3e;
const EQUALS = 0x3d;

const ascii = (word: string) => Uint8Array.from(word, (c) => c.charCodeAt(0));
const MBP = ascii("mbp:");
const PAGEBREAK = ascii("pagebreak");
const FILEPOS = ascii("filepos");

/** `\s` of a regular expression, for the code units a byte can be: tab to carriage return, space, no-break space. */
const isSpace = (byte: number) => byte === 0x20 || (byte >= 0x09 && byte <= 0x0d) || byte === 0xa0;

/** Whether the bytes at `at` spell `word` (lower-case ASCII), letters in either case as a case-blind match has it. */
function spells(bytes: Uint8Array, at: number, word: Uint8Array): boolean {
  if (at + word.length > bytes.length) return false;
  for (let k = 0; k < word.length; k++) {
    const byte = bytes[at + k]!;
    const letter = word[k]!;
    if (byte !== letter && !(letter >= 0x61 && letter <= 0x7a && byte === letter - 0x20)) return false;
  }
  return true;
}

function skipSpaces(bytes: Uint8Array, at: number): number {
  while (at < bytes.length && isSpace(bytes[at]!)) at++;
  return at;
}

/** Where each page-break tag starts ("<pagebreak>", "<mbp:pagebreak/>", any case, spaces after "<"), in order. */
export function pageBreakStarts(bytes: Uint8Array): number[] {
  const starts: number[] = [];
  let from = 0;
  for (;;) {
    const lt = bytes.indexOf(LT, from);
    if (lt < 0) break;
    let at = skipSpaces(bytes, lt + 1);
    if (spells(bytes, at, MBP)) at += MBP.length;
    if (!spells(bytes, at, PAGEBREAK)) {
      from = lt + 1;
      continue;
    }
    const gt = bytes.indexOf(GT, at + PAGEBREAK.length);
    // No ">" after this tag: no later "<" has one either.
    if (gt < 0) break;
    starts.push(lt);
    from = gt + 1;
  }
  return starts;
}

/**
 * The digits of every "filepos=N" (any case, spaces around "=", N quoted or not), in stream order. Found from each
 * "=" back to its name: "=" stands only in markup, where an "f" stands in every other word of the text, so the
 * platform's own search skips the text between. "filepos" cannot overlap itself, nor stand between a match's "=" and
 * its digits, so this finds what a scan from the left finds.
 */
export function fileposNumbers(bytes: Uint8Array): string[] {
  const found: string[] = [];
  const length = bytes.length;
  for (let equals = bytes.indexOf(EQUALS); equals >= 0; equals = bytes.indexOf(EQUALS, equals + 1)) {
    let name = equals;
    while (name > 0 && isSpace(bytes[name - 1]!)) name--;
    name -= FILEPOS.length;
    if (name < 0 || !spells(bytes, name, FILEPOS)) continue;
    let at = skipSpaces(bytes, equals + 1);
    if (bytes[at] === 0x22 || bytes[at] === 0x27) at++;
    const digits = at;
    while (at < length && bytes[at]! >= 0x30 && bytes[at]! <= 0x39) at++;
    if (at === digits) continue;
    found.push(String.fromCharCode(...bytes.subarray(digits, at)));
  }
  return found;
}
