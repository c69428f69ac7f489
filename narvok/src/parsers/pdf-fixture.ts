// Test-side PDF writer: objects by number, written with a classic cross-reference table, a cross-reference stream
// (objects packed into an object stream), or none at all; and small encoders the filter tests need.
import { zlibSync } from "fflate";
import { concatBytes } from "./mobi-fixture";

const enc = new TextEncoder();

export const latin1Encode = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);

const concat = (parts: Uint8Array[]) => concatBytes(...parts);

interface FixtureObject {
  body: string;
  stream?: Uint8Array;
}

export interface WriteOptions {
  /** "classic" (default), "stream" (xref stream, non-stream objects in one object stream), or "none". */
  xref?: "classic" | "stream" | "none";
  version?: string;
  /** Extra trailer entries, e.g. "/Encrypt 9 0 R". */
  trailer?: string;
}

export class PdfBuilder {
  private readonly objects = new Map<number, FixtureObject>();
  private next = 1;
  root = 0;

  /** Adds an object; a stream body gets its /Length. Returns its number. */
  add(body: string, stream?: Uint8Array | string): number {
    const num = this.next++;
    this.set(num, body, stream);
    return num;
  }

  set(num: number, body: string, stream?: Uint8Array | string): void {
    const data = typeof stream === "string" ? latin1Encode(stream) : stream;
    this.objects.set(num, data ? { body, stream: data } : { body });
    this.next = Math.max(this.next, num + 1);
  }

  reserve(): number {
    return this.next++;
  }

  /** A catalog with one page tree over `pages` (page bodies without /Parent, which is added). */
  document(pages: { body: string; content?: string | Uint8Array }[], catalogExtra = "", pagesExtra = ""): number[] {
    const pagesNum = this.reserve();
    const nums = pages.map((p) => {
      const content = p.content !== undefined ? this.add("<<>>", p.content) : undefined;
      return this.add(
        `<< /Type /Page /Parent ${pagesNum} 0 R ${content ? `/Contents ${content} 0 R ` : ""}${p.body} >>`,
      );
    });
    this.set(
      pagesNum,
      `<< /Type /Pages /Kids [${nums.map((n) => `${n} 0 R`).join(" ")}] /Count ${nums.length} ${pagesExtra} >>`,
    );
    this.root = this.add(`<< /Type /Catalog /Pages ${pagesNum} 0 R ${catalogExtra} >>`);
    return nums;
  }

  private objectBytes(num: number, obj: FixtureObject): Uint8Array {
    if (!obj.stream) return enc.encode(`${num} 0 obj\n${obj.body}\nendobj\n`);
    const dict = obj.body.replace(/>>\s*$/, ` /Length ${obj.stream.length} >>`);
    return concat([enc.encode(`${num} 0 obj\n${dict}\nstream\n`), obj.stream, enc.encode("\nendstream\nendobj\n")]);
  }

  build(options: WriteOptions = {}): Uint8Array {
    const parts: Uint8Array[] = [latin1Encode(`%PDF-${options.version ?? "1.7"}\n%\xe2\xe3\xcf\xd3\n`)];
    let at = parts[0]!.length;
    const offsets = new Map<number, number>();
    const write = (bytes: Uint8Array) => {
      parts.push(bytes);
      at += bytes.length;
    };
    const mode = options.xref ?? "classic";
    const packed = new Map<number, number>();
    let objStm = 0;
    if (mode === "stream") {
      const inner = [...this.objects].filter(([, o]) => !o.stream);
      objStm = this.next++;
      let header = "";
      let body = "";
      inner.forEach(([num, o], i) => {
        header += `${num} ${body.length} `;
        body += `${o.body}\n`;
        packed.set(num, i);
      });
      const data = zlibSync(latin1Encode(header + body));
      this.objects.set(objStm, {
        body: `<< /Type /ObjStm /N ${inner.length} /First ${header.length} /Filter /FlateDecode >>`,
        stream: data,
      });
    }
    for (const [num, obj] of [...this.objects].sort((a, b) => a[0] - b[0])) {
      if (packed.has(num)) continue;
      offsets.set(num, at);
      write(this.objectBytes(num, obj));
    }
    const size = this.next + (mode === "stream" ? 1 : 0);
    const trailer = `/Size ${size} /Root ${this.root} 0 R ${options.trailer ?? ""}`;
    if (mode === "classic") {
      const xrefAt = at;
      let table = `xref\n0 ${size}\n0000000000 65535 f \n`;
      for (let n = 1; n < size; n++) {
        const off = offsets.get(n);
        table += off === undefined ? "0000000000 00000 f \n" : `${String(off).padStart(10, "0")} 00000 n \n`;
      }
      write(enc.encode(`${table}trailer\n<< ${trailer} >>\nstartxref\n${xrefAt}\n%%EOF\n`));
    } else if (mode === "stream") {
      const xrefNum = size - 1;
      const xrefAt = at;
      offsets.set(xrefNum, xrefAt);
      // Rows of W [1 4 2] under a PNG "Up" predictor, as writers commonly store them.
      const rows: number[] = [];
      let prev = [0, 0, 0, 0, 0, 0, 0];
      for (let n = 0; n < size; n++) {
        let row: number[];
        const off = offsets.get(n);
        if (packed.has(n)) row = [2, 0, 0, (objStm >> 8) & 255, objStm & 255, 0, packed.get(n)!];
        else if (off !== undefined) row = [1, (off >>> 24) & 255, (off >> 16) & 255, (off >> 8) & 255, off & 255, 0, 0];
        else row = [0, 0, 0, 0, 0, 0, 0];
        rows.push(2, ...row.map((v, i) => (v - prev[i]!) & 255));
        prev = row;
      }
      const data = zlibSync(Uint8Array.from(rows));
      const dict = `<< /Type /XRef ${trailer} /W [1 4 2] /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >> /Length ${data.length} >>`;
      write(
        concat([
          enc.encode(`${xrefNum} 0 obj\n${dict}\nstream\n`),
          data,
          enc.encode(`\nendstream\nendobj\nstartxref\n${xrefAt}\n%%EOF\n`),
        ]),
      );
    } else {
      write(enc.encode(`trailer\n<< ${trailer} >>\n%%EOF\n`));
    }
    return concat(parts);
  }
}

/** A one-page document drawing `content` with the given resources. */
export function onePage(content: string | Uint8Array, resources = "", pageExtra = "", build?: (b: PdfBuilder) => void) {
  const b = new PdfBuilder();
  build?.(b);
  b.document([{ body: `/MediaBox [0 0 200 100] /Resources << ${resources} >> ${pageExtra}`, content }]);
  return b.build();
}

export const HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

/** LZW encoder (9 to 12 bits, clear at a full table) for the decoder's tests. */
export function lzwEncode(data: Uint8Array, earlyChange = 1): Uint8Array {
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  let width = 9;
  const put = (code: number) => {
    buffer = (buffer << width) | code;
    bits += width;
    while (bits >= 8) {
      out.push((buffer >>> (bits - 8)) & 255);
      bits -= 8;
    }
    buffer &= (1 << bits) - 1;
  };
  let table = new Map<string, number>();
  let nextCode = 258;
  put(256);
  let w = "";
  for (const byte of data) {
    const c = String.fromCharCode(byte);
    const wc = w + c;
    if (wc.length === 1 || table.has(wc)) {
      w = wc;
      continue;
    }
    put(w.length === 1 ? w.charCodeAt(0) : table.get(w)!);
    table.set(wc, nextCode++);
    if (nextCode + earlyChange > 1 << width && width < 12) width++;
    if (nextCode >= 4095) {
      put(256);
      table = new Map();
      nextCode = 258;
      width = 9;
    }
    w = c;
  }
  if (w) put(w.length === 1 ? w.charCodeAt(0) : table.get(w)!);
  put(257);
  if (bits > 0) out.push((buffer << (8 - bits)) & 255);
  return Uint8Array.from(out);
}

export function ascii85Encode(data: Uint8Array): string {
  let out = "";
  for (let i = 0; i < data.length; i += 4) {
    const chunk = [data[i] ?? 0, data[i + 1] ?? 0, data[i + 2] ?? 0, data[i + 3] ?? 0];
    const count = Math.min(4, data.length - i);
    let v = ((chunk[0]! << 24) | (chunk[1]! << 16) | (chunk[2]! << 8) | chunk[3]!) >>> 0;
    if (v === 0 && count === 4) {
      out += "z";
      continue;
    }
    const digits: string[] = [];
    for (let k = 0; k < 5; k++) {
      digits.unshift(String.fromCharCode(33 + (v % 85)));
      v = Math.floor(v / 85);
    }
    out += digits.slice(0, count + 1).join("");
  }
  return `${out}~>`;
}

export const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
