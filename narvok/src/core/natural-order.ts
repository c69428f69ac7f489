// Natural order of names, the same rule the host uses when it imports comics: white space ignored, digit runs
// compared as numbers (runs with leading zeros digit by digit), everything else by code point. Page 2 comes
// before page 10 in the reader exactly as it did in the library.

const isDigit = (cp: number | undefined) => cp !== undefined && cp >= 0x30 && cp <= 0x39;
const isSpace = (cp: number) => /\s/u.test(String.fromCodePoint(cp)) && cp !== 0xfeff;

export function compareNatural(a: string, b: string): number {
  const x = Array.from(a, (c) => c.codePointAt(0)!);
  const y = Array.from(b, (c) => c.codePointAt(0)!);
  let i = 0;
  let j = 0;
  for (;;) {
    while (i < x.length && isSpace(x[i]!)) i++;
    while (j < y.length && isSpace(y[j]!)) j++;
    if (i >= x.length && j >= y.length) return 0;
    if (i >= x.length) return -1;
    if (j >= y.length) return 1;
    if (isDigit(x[i]) && isDigit(y[j])) {
      let ei = i;
      let ej = j;
      while (isDigit(x[ei])) ei++;
      while (isDigit(y[ej])) ej++;
      const ra = x.slice(i, ei);
      const rb = y.slice(j, ej);
      if (ra[0] !== 0x30 && rb[0] !== 0x30 && ra.length !== rb.length) return ra.length < rb.length ? -1 : 1;
      const common = Math.min(ra.length, rb.length);
      for (let k = 0; k < common; k++) if (ra[k] !== rb[k]) return ra[k]! < rb[k]! ? -1 : 1;
      if (ra.length !== rb.length) return ra.length < rb.length ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (x[i] !== y[j]) return x[i]! < y[j]! ? -1 : 1;
    i++;
    j++;
  }
}

/** compareNatural with ties broken by code points, so the same names always sort the same. */
export function naturalLess(a: string, b: string): number {
  const c = compareNatural(a, b);
  if (c !== 0) return c;
  const x = Array.from(a, (ch) => ch.codePointAt(0)!);
  const y = Array.from(b, (ch) => ch.codePointAt(0)!);
  for (let k = 0; k < Math.min(x.length, y.length); k++) if (x[k] !== y[k]) return x[k]! < y[k]! ? -1 : 1;
  return x.length - y.length;
}
