// Fonts a publisher has obfuscated, as META-INF/encryption.xml lists them. Two algorithms only mask the head of a
// font file with a key derived from the package's unique identifier, to keep the file from being installed as it
// is: the IDPF one (the first 1,040 bytes XORed with the SHA-1 of the identifier, white space removed) and Adobe's
// (the first 1,024 bytes XORed with the 16 bytes of the identifier's UUID). Those are undone as the font is read.
// Any other algorithm is real encryption (DRM), which this reader does not attempt: the book says so.

export const IDPF_OBFUSCATION = "http://www.idpf.org/2008/embedding";
export const ADOBE_OBFUSCATION = "http://ns.adobe.com/pdf/enc#RC";
const ENCRYPTION_NS = "http://www.w3.org/2001/04/xmlenc#";

const IDPF_MASKED_BYTES = 1040;
const ADOBE_MASKED_BYTES = 1024;

/** A resource listed in encryption.xml: its archive path (no leading "/") and its algorithm. */
export interface EncryptedMember {
  path: string;
  algorithm: string;
}

/** The resources an encryption.xml lists, each with its algorithm (its CipherReference URI decoded). */
export function encryptedMembers(xml: string): EncryptedMember[] {
  const doc = new DOMParser().parseFromString(xml, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) return [];
  const out: EncryptedMember[] = [];
  for (const data of Array.from(doc.getElementsByTagNameNS(ENCRYPTION_NS, "EncryptedData"))) {
    const algorithm = data.getElementsByTagNameNS(ENCRYPTION_NS, "EncryptionMethod")[0]?.getAttribute("Algorithm");
    const uri = data.getElementsByTagNameNS(ENCRYPTION_NS, "CipherReference")[0]?.getAttribute("URI");
    if (!algorithm || !uri) continue;
    let path = uri.trim().replace(/^\/+/, "");
    try {
      path = decodeURIComponent(path);
    } catch {
      // Kept as written when it does not decode.
    }
    out.push({ path, algorithm: algorithm.trim() });
  }
  return out;
}

/** The IDPF key: the SHA-1 of the unique identifier without its white space (space, tab, CR, LF). */
export async function idpfKey(identifier: string): Promise<Uint8Array> {
  const bytes = new TextEncoder().encode(identifier.replace(/[\u0020\u0009\u000d\u000a]/g, ""));
  return new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
}

/** Adobe's key: the 16 bytes of the identifier's UUID ("urn:uuid:" and dashes left out); undefined for no UUID. */
export function adobeKey(identifier: string): Uint8Array | undefined {
  const hex = identifier
    .trim()
    .replace(/^urn:uuid:/i, "")
    .replace(/-/g, "");
  if (!/^[0-9a-f]{32}$/i.test(hex)) return undefined;
  return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(2 * i, 2 * i + 2), 16));
}

/** `bytes` with the first `count` of them XORed with `key`, repeated (the same step masks and unmasks). */
export function xorHead(bytes: Uint8Array, key: Uint8Array, count: number): Uint8Array {
  const out = bytes.slice();
  const end = Math.min(count, out.length);
  for (let i = 0; i < end; i++) out[i] = out[i]! ^ key[i % key.length]!;
  return out;
}

/** How a book's encrypted members are read: a decoder per obfuscated member, and whether any is truly encrypted. */
export interface Deobfuscation {
  decoders: Map<string, (bytes: Uint8Array) => Uint8Array>;
  /** A member is encrypted with an algorithm other than the two obfuscations. */
  protected: boolean;
}

/** The decoders of the members `encryption.xml` lists, with keys from the package's unique identifier. */
export async function deobfuscation(members: readonly EncryptedMember[], identifier: string): Promise<Deobfuscation> {
  const decoders = new Map<string, (bytes: Uint8Array) => Uint8Array>();
  const obfuscations = new Set([IDPF_OBFUSCATION, ADOBE_OBFUSCATION]);
  if (members.some((member) => !obfuscations.has(member.algorithm))) return { decoders, protected: true };
  let idpf: Uint8Array | undefined;
  const adobe = adobeKey(identifier);
  for (const member of members) {
    if (member.algorithm === IDPF_OBFUSCATION) {
      idpf ??= await idpfKey(identifier);
      const key = idpf;
      decoders.set(member.path, (bytes) => xorHead(bytes, key, IDPF_MASKED_BYTES));
    } else if (member.algorithm === ADOBE_OBFUSCATION) {
      // Without a UUID there is no key: the font stays as it is and the fallback face is drawn.
      if (adobe) decoders.set(member.path, (bytes) => xorHead(bytes, adobe, ADOBE_MASKED_BYTES));
    }
  }
  return { decoders, protected: false };
}
