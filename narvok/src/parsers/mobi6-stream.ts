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

/** The digits of every "filepos=N" (any case, spaces around "=", N quoted or not), in stream order. */
export function fileposNumbers(bytes: Uint8Array): string[] {
  const found: string[] = [];
  const length = bytes.length;
  for (let i = 0; i + FILEPOS.length <= length; i++) {
    const first = bytes[i]!;
    if ((first !== 0x66 && first !== 0x46) || !spells(bytes, i, FILEPOS)) continue;
    let at = skipSpaces(bytes, i + FILEPOS.length);
    if (bytes[at] !== EQUALS) continue;
    at = skipSpaces(bytes, at + 1);
    if (bytes[at] === 0x22 || bytes[at] === 0x27) at++;
    const digits = at;
    while (at < length && bytes[at]! >= 0x30 && bytes[at]! <= 0x39) at++;
    if (at === digits) continue;
    found.push(String.fromCharCode(...bytes.subarray(digits, at)));
    i = at - 1;
  }
  return found;
}
