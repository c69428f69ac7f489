// The EPUB archives the archive tests write: a package under "OPS/" with the members a test adds, deflated or
// stored as a real book's are.
import { Zip, ZipDeflate, ZipPassThrough } from "fflate";

const enc = new TextEncoder();

const CONTAINER = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OPS/p.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;

/** A book of package `opf` under "OPS/", whose other members `fill` adds (`add` for one written whole). */
export function zipBook(opf: string, fill: (add: (name: string, data: string) => void, zip: Zip) => void): Uint8Array {
  const parts: Uint8Array[] = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const add = (name: string, data: string, stored = false) => {
    const file = stored ? new ZipPassThrough(name) : new ZipDeflate(name, { level: 6 });
    zip.add(file);
    file.push(enc.encode(data), true);
  };
  add("mimetype", "application/epub+zip", true);
  add("META-INF/container.xml", CONTAINER);
  add("OPS/p.opf", opf);
  fill(add, zip);
  zip.end();
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (bytes.set(p, at), at + p.length), 0);
  return bytes;
}
