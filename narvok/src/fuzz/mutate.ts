// Mutations of fuzz inputs: byte-level changes (flips, interesting values, tokens of the format, deletion,
// duplication, truncation, splicing with another seed) and, for ZIP-based books, changes at the level of the
// archive's entries (an entry's data mutated in place, renamed, repeated, dropped, stored or deflated, with a
// forged entry count or bytes prepended), written back into a well-formed archive so the parser gets past it.
import { writeZip, type FixtureMember, type FixtureOptions } from "../parsers/zip-fixture";
import type { Prng } from "./prng";

const enc = new TextEncoder();

const INTERESTING_8 = [0x00, 0x01, 0x7f, 0x80, 0xff, 0x20, 0x0a, 0x3c, 0x3e, 0x26, 0x22, 0x5b, 0x5d, 0x2f, 0x25];
const INTERESTING_32 = [0, 1, 0x7f, 0x80, 0xff, 0x100, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff];

/** Tokens every format meets: markup and the entity forms the XML guard must hold against. */
export const COMMON_TOKENS = [
  "<",
  ">",
  "&",
  "&amp;",
  "&#x0;",
  "&#1114112;",
  "&lol;",
  '<!DOCTYPE x [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;">]>',
  '<!ENTITY ext SYSTEM "http://127.0.0.1:9/x">',
  "<![CDATA[",
  "]]>",
  "<!--",
  "-->",
  "<?xml",
  "?>",
  "\u0000",
  "\uFEFF",
  "\uD800",
  "../",
  "%2e%2e/",
  "#",
  "javascript:",
  "99999999999",
  "-1",
  "NaN",
];

export type Mutator = (data: Uint8Array, rng: Prng, ctx: MutationContext) => Uint8Array;

export interface MutationContext {
  /** Format tokens (as bytes) to insert or overwrite with. */
  tokens: Uint8Array[];
  /** Other inputs to splice from. */
  donors: Uint8Array[];
}

export function tokenBytes(tokens: readonly string[]): Uint8Array[] {
  return tokens.map((t) => (/^[\x00-\xff]*$/.test(t) ? Uint8Array.from(t, (c) => c.charCodeAt(0)) : enc.encode(t)));
}

function join(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const flipBit: Mutator = (d, rng) => {
  if (d.length === 0) return d;
  const out = d.slice();
  out[rng.below(out.length)]! ^= 1 << rng.below(8);
  return out;
};

const randomByte: Mutator = (d, rng) => {
  if (d.length === 0) return Uint8Array.of(rng.below(256));
  const out = d.slice();
  out[rng.below(out.length)] = rng.below(256);
  return out;
};

const interestingByte: Mutator = (d, rng) => {
  if (d.length === 0) return d;
  const out = d.slice();
  out[rng.below(out.length)] = rng.pick(INTERESTING_8);
  return out;
};

/** An interesting 16- or 32-bit value in either byte order: sizes, offsets and counts of binary headers. */
const interestingWord: Mutator = (d, rng) => {
  const width = rng.chance(0.5) ? 2 : 4;
  if (d.length < width) return d;
  const out = d.slice();
  const at = rng.below(out.length - width + 1);
  const value = rng.chance(0.2) ? rng.next() : rng.pick(INTERESTING_32);
  const bigEndian = rng.chance(0.6);
  for (let i = 0; i < width; i++) {
    const shift = 8 * (bigEndian ? width - 1 - i : i);
    out[at + i] = (value >>> shift) & 0xff;
  }
  return out;
};

/** Adds or subtracts a little from a byte or a decimal number written in text. */
const arithmetic: Mutator = (d, rng) => {
  if (d.length === 0) return d;
  const out = d.slice();
  const at = rng.below(out.length);
  out[at] = (out[at]! + (rng.chance(0.5) ? 1 : -1) * (1 + rng.below(16))) & 0xff;
  return out;
};

const insertToken: Mutator = (d, rng, ctx) => {
  const token = rng.pick(ctx.tokens);
  const at = rng.below(d.length + 1);
  return join(d.subarray(0, at), token, d.subarray(at));
};

const overwriteToken: Mutator = (d, rng, ctx) => {
  const token = rng.pick(ctx.tokens);
  if (d.length < token.length) return insertToken(d, rng, ctx);
  const out = d.slice();
  out.set(token, rng.below(d.length - token.length + 1));
  return out;
};

const insertRandom: Mutator = (d, rng) => {
  const bytes = Uint8Array.from({ length: 1 + rng.small(64) }, () => rng.below(256));
  const at = rng.below(d.length + 1);
  return join(d.subarray(0, at), bytes, d.subarray(at));
};

const deleteRange: Mutator = (d, rng) => {
  if (d.length < 2) return d;
  const at = rng.below(d.length);
  const length = 1 + rng.small(Math.min(d.length - at, 512) - 1);
  return join(d.subarray(0, at), d.subarray(at + length));
};

const duplicateRange: Mutator = (d, rng) => {
  if (d.length === 0) return d;
  const at = rng.below(d.length);
  const length = 1 + rng.small(Math.min(d.length - at, 256) - 1);
  const copies = 1 + rng.small(8);
  const chunk = d.subarray(at, at + length);
  return join(d.subarray(0, at), ...Array.from({ length: copies }, () => chunk), d.subarray(at));
};

const truncate: Mutator = (d, rng) => (d.length < 2 ? d : d.slice(0, rng.below(d.length)));

/** The head of this input joined to the tail of another one. */
const splice: Mutator = (d, rng, ctx) => {
  if (ctx.donors.length === 0) return d;
  const other = rng.pick(ctx.donors);
  return join(d.subarray(0, rng.below(d.length + 1)), other.subarray(rng.below(other.length + 1)));
};

const BYTE_MUTATORS: Mutator[] = [
  flipBit,
  randomByte,
  interestingByte,
  interestingWord,
  interestingWord,
  arithmetic,
  insertToken,
  insertToken,
  overwriteToken,
  insertRandom,
  deleteRange,
  duplicateRange,
  truncate,
  splice,
];

/** One to a few stacked byte-level mutations. */
export function mutateBytes(data: Uint8Array, rng: Prng, ctx: MutationContext): Uint8Array {
  let out = data;
  const rounds = 1 + rng.small(5);
  for (let i = 0; i < rounds; i++) out = rng.pick(BYTE_MUTATORS)(out, rng, ctx);
  return out;
}

// ---- ZIP entries -------------------------------------------------------------------------------------------

export interface ZipSeed {
  members: FixtureMember[];
  options?: FixtureOptions;
}

const memberBytes = (m: FixtureMember): Uint8Array => (typeof m.data === "string" ? enc.encode(m.data) : m.data);
const memberName = (m: FixtureMember): Uint8Array => (typeof m.name === "string" ? enc.encode(m.name) : m.name);

const NAME_TOKENS = tokenBytes(["../", "/", "\\", "%20", "#", "?", "\u0000", "A", ".", "META-INF/", "\u00e9"]);

/** Mutates an archive at the level of its entries, then (sometimes) its bytes as well. */
export function mutateZip(seed: ZipSeed, rng: Prng, ctx: MutationContext): Uint8Array {
  const members = seed.members.map((m) => ({ ...m }));
  const options: FixtureOptions = { ...seed.options };
  const rounds = 1 + rng.small(3);
  for (let i = 0; i < rounds; i++) {
    const index = rng.below(members.length);
    const m = members[index];
    switch (rng.below(9)) {
      case 0:
      case 1:
      case 2:
        if (m) m.data = mutateBytes(memberBytes(m), rng, ctx);
        break;
      case 3:
        if (m) m.name = mutateBytes(memberName(m), rng, { tokens: NAME_TOKENS, donors: [] });
        break;
      case 4:
        if (m) members.splice(rng.below(members.length + 1), 0, { ...m, data: mutateBytes(memberBytes(m), rng, ctx) });
        break;
      case 5:
        if (members.length > 1) members.splice(index, 1);
        break;
      case 6:
        if (m) {
          m.method = m.method === 8 ? 0 : 8;
          if (rng.chance(0.3)) m.descriptor = rng.chance(0.5) ? "signed" : "unsigned";
        }
        break;
      case 7:
        options.entryCount = rng.chance(0.5) ? 0xffff : rng.below(members.length + 3);
        break;
      default:
        if (rng.chance(0.5)) options.prefix = Uint8Array.from({ length: 1 + rng.small(40) }, () => rng.below(256));
        else options.comment = mutateBytes(enc.encode('{"ComicBookInfo/1.0":{"title":"x"}}'), rng, ctx);
    }
  }
  const bytes = writeZip(members, options);
  return rng.chance(0.15) ? mutateBytes(bytes, rng, ctx) : bytes;
}
