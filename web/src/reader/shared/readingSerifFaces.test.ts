// @vitest-environment node
// The build step that unpacks the reading serif's WOFF files into TrueType: a WOFF the test wraps comes back as the
// sfnt it was made of, the package's own faces come out whole (every table's checksum holds), and a file that is not
// a WOFF or whose table runs past its end is refused.
import { zlibSync } from "fflate";
import { describe, expect, it } from "vitest";
import { READING_SERIF_FACES, readingSerifFaceBytes, sfntFromWoff } from "../../../vite-plugins/readingSerifFaces.mjs";

const tagOf = (tag: string) => tag.split("").reduce((n, c) => n * 256 + c.charCodeAt(0), 0);
const padded = (n: number) => (n + 3) & ~3;

function checksum(bytes: Uint8Array): number {
  const view = new DataView(new Uint8Array(padded(bytes.byteLength)).buffer);
  new Uint8Array(view.buffer).set(bytes);
  let sum = 0;
  for (let at = 0; at < view.byteLength; at += 4) sum = (sum + view.getUint32(at)) >>> 0;
  return sum;
}

interface Table {
  tag: string;
  data: Uint8Array;
}

/** The sfnt a font tool writes: sorted directory, tables four-byte aligned. */
function sfnt(tables: Table[]): Uint8Array {
  const sorted = [...tables].sort((a, b) => tagOf(a.tag) - tagOf(b.tag));
  const head = 12 + 16 * sorted.length;
  const out = new Uint8Array(sorted.reduce((n, t) => n + padded(t.data.byteLength), head));
  const view = new DataView(out.buffer);
  const selector = Math.floor(Math.log2(sorted.length));
  view.setUint32(0, 0x00010000);
  view.setUint16(4, sorted.length);
  view.setUint16(6, 2 ** selector * 16);
  view.setUint16(8, selector);
  view.setUint16(10, sorted.length * 16 - 2 ** selector * 16);
  let offset = head;
  sorted.forEach((t, i) => {
    view.setUint32(12 + 16 * i, tagOf(t.tag));
    view.setUint32(16 + 16 * i, checksum(t.data));
    view.setUint32(20 + 16 * i, offset);
    view.setUint32(24 + 16 * i, t.data.byteLength);
    out.set(t.data, offset);
    offset += padded(t.data.byteLength);
  });
  return out;
}

/** A WOFF of `tables` in the given order; a table deflate does not shrink is stored as it is. */
function woff(tables: Table[]): Uint8Array {
  const stored = tables.map((t) => {
    const packed = zlibSync(t.data);
    return packed.byteLength < t.data.byteLength ? packed : t.data;
  });
  const out = new Uint8Array(stored.reduce((n, s) => n + padded(s.byteLength), 44 + 20 * tables.length));
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x774f4646);
  view.setUint32(4, 0x00010000);
  view.setUint32(8, out.byteLength);
  view.setUint16(12, tables.length);
  let offset = 44 + 20 * tables.length;
  tables.forEach((t, i) => {
    view.setUint32(44 + 20 * i, tagOf(t.tag));
    view.setUint32(48 + 20 * i, offset);
    view.setUint32(52 + 20 * i, stored[i]!.byteLength);
    view.setUint32(56 + 20 * i, t.data.byteLength);
    view.setUint32(60 + 20 * i, checksum(t.data));
    out.set(stored[i]!, offset);
    offset += padded(stored[i]!.byteLength);
  });
  return out;
}

describe("sfntFromWoff", () => {
  it("gives back the sfnt a WOFF was made of: tables sorted, inflated or stored, aligned", () => {
    const tables: Table[] = [
      { tag: "name", data: new TextEncoder().encode("Brelm ".repeat(50)) },
      { tag: "cmap", data: Uint8Array.of(1, 2, 3, 4, 5) },
      { tag: "OS/2", data: new Uint8Array(96).fill(7) },
      { tag: "head", data: Uint8Array.of(9, 8, 7) },
    ];
    expect(Array.from(sfntFromWoff(woff(tables)))).toEqual(Array.from(sfnt(tables)));
  });

  it.each(READING_SERIF_FACES.map((face) => [face.fileName, face] as const))(
    "unpacks %s whole from the package's file",
    (_name, face) => {
      const font = readingSerifFaceBytes(face);
      const view = new DataView(font.buffer, font.byteOffset, font.byteLength);
      const tags: string[] = [];
      for (let i = 0; i < view.getUint16(4); i++) {
        const at = 12 + 16 * i;
        const tag = String.fromCharCode(...font.subarray(at, at + 4));
        tags.push(tag);
        const data = font.subarray(view.getUint32(at + 8), view.getUint32(at + 8) + view.getUint32(at + 12));
        // The head table's checksum is taken with its checksum adjustment (bytes 8 to 11) as zero.
        const counted = tag === "head" ? checksum(Uint8Array.from(data).fill(0, 8, 12)) : checksum(data);
        expect(counted, tag).toBe(view.getUint32(at + 4));
      }
      expect(tags).toEqual([...tags].sort());
      expect(tags).toEqual(expect.arrayContaining(["cmap", "glyf", "head", "hmtx", "loca", "vmtx"]));
    },
  );

  it.each([
    ["a WOFF2 file", Uint8Array.from([0x77, 0x4f, 0x46, 0x32, ...new Uint8Array(60)])],
    ["a table past the end", woff([{ tag: "cmap", data: Uint8Array.of(1, 2, 3, 4) }]).subarray(0, 66)],
  ])("refuses %s", (_case, bytes) => {
    expect(() => sfntFromWoff(bytes)).toThrow();
  });
});
