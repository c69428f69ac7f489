// A build step that gives the interface the reading serif's two faces as plain TrueType files: each is unpacked
// from the WOFF file @fontsource/noto-serif-sc ships beside its WOFF2 (the same glyphs; WOFF holds the font's own
// tables, each zlib-compressed) into "fonts/" of the output at build time (never committed). Every section frame
// of an EPUB is a document of its own that makes the face again from its file: a WOFF2 file cost it some 100 ms of
// decoding (Brotli and the rebuilt glyph table) per face, a TrueType file costs it nothing to unpack. Download size
// is no concern: the packed resources are Brotli-compressed in the executable and served locally.
// The dev server serves the same files, made on request. Plain JavaScript run by Node at build time; its type is
// declared in readingSerifFaces.d.mts.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { inflateSync } from "node:zlib";

/** The faces: the output path (as readingFont.ts names it) and the package's WOFF file it is made from. */
export const READING_SERIF_FACES = [400, 600].map((weight) => ({
  fileName: `fonts/brelm-serif-sc-${weight}.ttf`,
  woff: `@fontsource/noto-serif-sc/files/noto-serif-sc-chinese-simplified-${weight}-normal.woff`,
}));

const WOFF_SIGNATURE = 0x774f4646; // "wOFF"
const WOFF_HEADER_BYTES = 44;
const WOFF_ENTRY_BYTES = 20;
const SFNT_ENTRY_BYTES = 16;

/** The sfnt (TrueType or OpenType) font a WOFF 1.0 file wraps; throws on a file that is not one. */
export function sfntFromWoff(woff) {
  const view = new DataView(woff.buffer, woff.byteOffset, woff.byteLength);
  if (woff.byteLength < WOFF_HEADER_BYTES || view.getUint32(0) !== WOFF_SIGNATURE) throw new Error("not a WOFF file");
  const flavor = view.getUint32(4);
  const numTables = view.getUint16(12);
  const tables = [];
  for (let i = 0; i < numTables; i++) {
    const at = WOFF_HEADER_BYTES + i * WOFF_ENTRY_BYTES;
    const offset = view.getUint32(at + 4);
    const compLength = view.getUint32(at + 8);
    const origLength = view.getUint32(at + 12);
    const stored = woff.subarray(offset, offset + compLength);
    if (stored.byteLength !== compLength) throw new Error("WOFF table past the end of the file");
    const data = compLength < origLength ? inflateSync(stored) : stored;
    if (data.byteLength !== origLength) throw new Error("WOFF table of the wrong length");
    tables.push({ tag: view.getUint32(at), checksum: view.getUint32(at + 16), data });
  }
  // The sfnt's directory is sorted by tag; each table starts on a four-byte boundary.
  tables.sort((a, b) => a.tag - b.tag);
  const padded = (n) => (n + 3) & ~3;
  const directoryBytes = 12 + numTables * SFNT_ENTRY_BYTES;
  const total = tables.reduce((sum, t) => sum + padded(t.data.byteLength), directoryBytes);
  const out = new Uint8Array(total);
  const sfnt = new DataView(out.buffer);
  const entrySelector = Math.floor(Math.log2(numTables));
  const searchRange = 2 ** entrySelector * 16;
  sfnt.setUint32(0, flavor);
  sfnt.setUint16(4, numTables);
  sfnt.setUint16(6, searchRange);
  sfnt.setUint16(8, entrySelector);
  sfnt.setUint16(10, numTables * 16 - searchRange);
  let offset = directoryBytes;
  tables.forEach((table, i) => {
    const at = 12 + i * SFNT_ENTRY_BYTES;
    sfnt.setUint32(at, table.tag);
    sfnt.setUint32(at + 4, table.checksum);
    sfnt.setUint32(at + 8, offset);
    sfnt.setUint32(at + 12, table.data.byteLength);
    out.set(table.data, offset);
    offset += padded(table.data.byteLength);
  });
  return out;
}

/** The TrueType bytes of one of READING_SERIF_FACES. */
export function readingSerifFaceBytes(face) {
  const require = createRequire(import.meta.url);
  return sfntFromWoff(readFileSync(require.resolve(face.woff)));
}

export function readingSerifFaces() {
  return {
    name: "brelm-reading-serif-faces",
    generateBundle() {
      for (const face of READING_SERIF_FACES) {
        this.emitFile({ type: "asset", fileName: face.fileName, source: readingSerifFaceBytes(face) });
      }
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const face = READING_SERIF_FACES.find((f) => `/${f.fileName}` === (request.url ?? "").split("?")[0]);
        if (!face) return next();
        response.setHeader("Content-Type", "font/ttf");
        response.end(readingSerifFaceBytes(face));
      });
    },
  };
}
