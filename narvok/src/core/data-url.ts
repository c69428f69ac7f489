// Data URLs read as the web view's own URL parser and fetch read them, so that a picture is judged by the bytes its
// decoder will get whatever the spelling: tabs and newlines anywhere in the address are dropped and leading or
// trailing controls and spaces trimmed, the scheme is case-folded, the body is percent-decoded first and then, where
// the type ends in ";base64", decoded as base64. Base64 is read leniently (any character outside its alphabet left
// out): a decoder that accepts fewer spellings gets no picture at all, which costs nothing.

/** An address as the URL parser reads it before its scheme: tabs and newlines out, controls and spaces trimmed. */
export function normalizedUrl(url: string): string {
  return url.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
}

/** Whether an address is a data URL, however its scheme is spelled. */
export function isDataUrl(url: string): boolean {
  return /^data:/i.test(normalizedUrl(url));
}

export interface DataUrlContent {
  /** The declared media type, lower case, without its parameters ("" where none is declared). */
  type: string;
  bytes: Uint8Array;
}

/** A body as fetch reads it: its UTF-8 bytes, each "%" and two hexadecimal digits taken as the byte they spell. */
function percentDecoded(text: string): Uint8Array {
  const bytes = new TextEncoder().encode(text);
  if (!bytes.includes(0x25)) return bytes;
  const out = new Uint8Array(bytes.length);
  let length = 0;
  const hex = (byte: number) =>
    byte >= 0x30 && byte <= 0x39
      ? byte - 0x30
      : (byte | 0x20) >= 0x61 && (byte | 0x20) <= 0x66
        ? (byte | 0x20) - 87
        : -1;
  for (let i = 0; i < bytes.length; i++) {
    const high = bytes[i] === 0x25 && i + 2 < bytes.length ? hex(bytes[i + 1]!) : -1;
    const low = high < 0 ? -1 : hex(bytes[i + 2]!);
    if (low < 0) {
      out[length++] = bytes[i]!;
      continue;
    }
    out[length++] = (high << 4) | low;
    i += 2;
  }
  return out.subarray(0, length);
}

const BASE64_VALUE = (() => {
  const table = new Int8Array(256).fill(-1);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/** Base64 bytes decoded, every byte outside the alphabet left out; a last partial group gives what bits it holds. */
export function lenientBase64(encoded: Uint8Array): Uint8Array {
  const out = new Uint8Array(Math.floor((encoded.length * 3) / 4) + 3);
  let length = 0;
  let bits = 0;
  let held = 0;
  for (const byte of encoded) {
    const value = BASE64_VALUE[byte]!;
    if (value < 0) continue;
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[length++] = (bits >> held) & 0xff;
    }
  }
  return out.subarray(0, length);
}

/** The media type and bytes a data URL gives its fetch; undefined for any other address. */
export function parseDataUrl(url: string): DataUrlContent | undefined {
  const normal = normalizedUrl(url);
  if (!/^data:/i.test(normal)) return undefined;
  // A fragment is no part of the body.
  const hash = normal.indexOf("#");
  const rest = normal.slice(5, hash < 0 ? undefined : hash);
  const comma = rest.indexOf(",");
  if (comma < 0) return { type: "", bytes: new Uint8Array() };
  const header = rest.slice(0, comma).replace(/[\u0000-\u0020]+$/, "");
  const body = percentDecoded(rest.slice(comma + 1));
  const base64 = /;\u0020*base64$/i.exec(header);
  const type = (base64 ? header.slice(0, base64.index) : header).split(";")[0]!.trim().toLowerCase();
  return { type, bytes: base64 ? lenientBase64(body) : body };
}

/** Bytes as a base64 data URL of the given type. */
export function dataUrlOf(bytes: Uint8Array, type: string): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}
