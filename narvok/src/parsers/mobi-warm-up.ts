// The PalmDOC decoder is slow the first time it runs: a MOBI book's whole text (some ten megabytes for a 5 MB
// book) is decoded before its first screen, and the first few megabytes of that went through the decoder's
// unoptimised code while the script engine was still compiling it. A page that waits for a book's bytes can have
// it compiled beforehand by decoding a made-up record a few dozen times; nothing of that is kept.
import { decompressPalmDoc } from "./mobi-decompress";

let sample: Uint8Array | undefined;

/** About 2.4 KB of every PalmDOC token: plain letters, space pairs, back-references and literal runs. */
function sampleRecord(): Uint8Array {
  const bytes: number[] = [];
  for (let word = 0; word < 300; word++) {
    for (let k = 0; k < 5; k++) bytes.push(0x61 + ((word + k) % 26));
    // A space and a letter, then the last seven bytes' first six again.
    bytes.push((0x61 + (word % 26)) ^ 0x80, 0x80, 0x3b);
    if (word % 16 === 0) bytes.push(0x02, 0xc3, 0xa9);
  }
  return new Uint8Array(bytes);
}

/** Decodes the made-up record `rounds` times; returns the bytes it made, which nothing keeps. */
export function warmPalmDocDecoding(rounds: number): number {
  sample ??= sampleRecord();
  let made = 0;
  for (let i = 0; i < rounds; i++) made += decompressPalmDoc(sample).length;
  return made;
}
