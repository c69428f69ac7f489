// Obfuscated fonts of a book packed here: the test masks a font itself (IDPF and Adobe, keys made with Node's own
// SHA-1), and the reads through real epub.js give the font back; a truly encrypted book is refused by name.
import { strToU8, zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { guardBookArchive } from "./archive";
import { readEncryption } from "../layout/book";
import { PageTextError } from "../failures";
import { ADOBE_OBFUSCATION, IDPF_OBFUSCATION } from "./obfuscation";
import type { EpubBook } from "../types";
import { nodeCrypto } from "../../../../test/nodeCrypto";

const UUID = "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const IDENTIFIER = ` ${UUID}\n`;
const FONT = Uint8Array.from({ length: 3000 }, (_, i) => (i * 7 + 3) % 256);

const mask = (bytes: Uint8Array, key: Uint8Array, count: number) =>
  bytes.map((byte, i) => (i < count ? byte ^ key[i % key.length]! : byte));
const { createHash, webcrypto } = await nodeCrypto();
const idpfKey = new Uint8Array(createHash("sha1").update(UUID).digest());
const adobeHex = UUID.slice(9).replace(/-/g, "");
const adobeKey = Uint8Array.from({ length: 16 }, (_, i) => parseInt(adobeHex.slice(2 * i, 2 * i + 2), 16));

const encryption = (entries: Array<[string, string]>) =>
  `<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">` +
  entries
    .map(
      ([algorithm, uri]) =>
        `<enc:EncryptedData><enc:EncryptionMethod Algorithm="${algorithm}"/><enc:CipherData><enc:CipherReference URI="${uri}"/></enc:CipherData></enc:EncryptedData>`,
    )
    .join("") +
  `</encryption>`;

function book(encryptionXml: string): ArrayBuffer {
  const opf = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">${IDENTIFIER}</dc:identifier><dc:title>Fonts</dc:title></metadata>
<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/><item id="f1" href="fonts/idpf.otf" media-type="font/otf"/>
<item id="f2" href="fonts/adobe%20face.otf" media-type="font/otf"/><item id="f3" href="fonts/plain.otf" media-type="font/otf"/></manifest>
<spine><itemref idref="c"/></spine></package>`;
  const zipped = zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">` +
        `<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    "META-INF/encryption.xml": strToU8(encryptionXml),
    "OPS/p.opf": strToU8(opf),
    "OPS/c.xhtml": strToU8(
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body><p>x</p></body></html>`,
    ),
    "OPS/fonts/idpf.otf": mask(FONT, idpfKey, 1040),
    "OPS/fonts/adobe face.otf": mask(FONT, adobeKey, 1024),
    "OPS/fonts/plain.otf": FONT,
  });
  return zipped.buffer.slice(zipped.byteOffset, zipped.byteOffset + zipped.byteLength) as ArrayBuffer;
}

const TEXTS = { sectionTooLarge: "", sectionUnreadable: "", sectionUnsupported: () => "", bookProtected: "protected" };

async function opened(encryptionXml: string) {
  const module = await import("epubjs");
  const epub = (module as unknown as { default: (options: object) => EpubBook }).default({ replacements: "none" });
  const guard = guardBookArchive(epub, TEXTS);
  await epub.open(book(encryptionXml), "binary");
  await epub.ready;
  const archive = (epub as unknown as { archive: { getBase64: (url: string) => Promise<string> } }).archive;
  const bytesOf = async (url: string) =>
    Uint8Array.from(atob((await archive.getBase64(url)).split(",")[1]!), (char) => char.charCodeAt(0));
  return { epub, guard, bytesOf };
}

// jsdom's window has no SubtleCrypto; the web view's page (a secure origin) has.
beforeEach(() => vi.stubGlobal("crypto", webcrypto));
afterEach(() => vi.unstubAllGlobals());

describe("obfuscated fonts", () => {
  it("are read back as the font, whichever of the two algorithms masked them", async () => {
    const { epub, guard, bytesOf } = await opened(
      encryption([
        [IDPF_OBFUSCATION, "OPS/fonts/idpf.otf"],
        [ADOBE_OBFUSCATION, "OPS/fonts/adobe%20face.otf"],
      ]),
    );
    expect(await bytesOf("/OPS/fonts/idpf.otf")).not.toEqual(FONT);
    await readEncryption(epub, guard, TEXTS);
    expect(await bytesOf("/OPS/fonts/idpf.otf")).toEqual(FONT);
    expect(await bytesOf("/OPS/fonts/adobe face.otf")).toEqual(FONT);
    expect(await bytesOf("/OPS/fonts/plain.otf")).toEqual(FONT);
    epub.destroy();
  });

  it("do not make a truly encrypted book readable: it is refused in the page's words", async () => {
    const { epub, guard } = await opened(
      encryption([
        [IDPF_OBFUSCATION, "OPS/fonts/idpf.otf"],
        ["http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OPS/c.xhtml"],
      ]),
    );
    const refusal = readEncryption(epub, guard, TEXTS);
    await expect(refusal).rejects.toBeInstanceOf(PageTextError);
    await expect(refusal).rejects.toThrow("protected");
    epub.destroy();
  });
});
