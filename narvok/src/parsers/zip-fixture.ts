// Test-side ZIP writer: builds small archives byte by byte, including the damaged and unusual forms the reader
// must survive (data descriptors, prepended bytes, forged entry counts, invalid names).
import { deflateSync, Zip, ZipDeflate } from "fflate";

export interface FixtureMember {
  name: string | Uint8Array;
  data: string | Uint8Array;
  method?: 0 | 8;
  /** Write sizes 0 in the local header and a data descriptor after the data. */
  descriptor?: "signed" | "unsigned";
}

export interface FixtureOptions {
  prefix?: Uint8Array;
  comment?: Uint8Array;
  entryCount?: number;
  omitDirectory?: boolean;
}

const enc = new TextEncoder();

class Writer {
  private readonly parts: Uint8Array[] = [];
  length = 0;

  bytes(b: Uint8Array): void {
    this.parts.push(b);
    this.length += b.length;
  }

  u16(v: number): void {
    this.bytes(new Uint8Array([v & 0xff, (v >>> 8) & 0xff]));
  }

  u32(v: number): void {
    this.bytes(new Uint8Array([v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff]));
  }

  result(): Uint8Array {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
}

export function writeZip(members: FixtureMember[], options: FixtureOptions = {}): Uint8Array {
  const w = new Writer();
  if (options.prefix) w.bytes(options.prefix);
  const central: { name: Uint8Array; offset: number; size: number; compressed: number; method: number }[] = [];
  for (const m of members) {
    const name = typeof m.name === "string" ? enc.encode(m.name) : m.name;
    const raw = typeof m.data === "string" ? enc.encode(m.data) : m.data;
    const method = m.method ?? 0;
    const stored = method === 8 ? deflateSync(raw) : raw;
    // Offsets are written as if the prefix were absent, as happens when bytes are prepended to an archive.
    const offset = w.length - (options.prefix?.length ?? 0);
    const sized = !m.descriptor;
    w.u32(0x04034b50);
    w.u16(20);
    w.u16(m.descriptor ? 8 : 0);
    w.u16(method);
    w.u32(0);
    w.u32(0);
    w.u32(sized ? stored.length : 0);
    w.u32(sized ? raw.length : 0);
    w.u16(name.length);
    w.u16(0);
    w.bytes(name);
    w.bytes(stored);
    if (m.descriptor === "signed") w.u32(0x08074b50);
    if (m.descriptor) {
      w.u32(0);
      w.u32(stored.length);
      w.u32(raw.length);
    }
    central.push({ name, offset, size: raw.length, compressed: stored.length, method });
  }
  const directoryStart = w.length - (options.prefix?.length ?? 0);
  if (!options.omitDirectory) {
    for (const c of central) {
      w.u32(0x02014b50);
      w.u16(20);
      w.u16(20);
      w.u16(0);
      w.u16(c.method);
      w.u32(0);
      w.u32(0);
      w.u32(c.compressed);
      w.u32(c.size);
      w.u16(c.name.length);
      w.u16(0);
      w.u16(0);
      w.u16(0);
      w.u16(0);
      w.u32(0);
      w.u32(c.offset);
      w.bytes(c.name);
    }
  }
  const directorySize = w.length - (options.prefix?.length ?? 0) - directoryStart;
  const comment = options.comment ?? new Uint8Array();
  w.u32(0x06054b50);
  w.u16(0);
  w.u16(0);
  w.u16(options.entryCount ?? central.length);
  w.u16(options.entryCount ?? central.length);
  w.u32(directorySize);
  w.u32(directoryStart);
  w.u16(comment.length);
  w.bytes(comment);
  return w.result();
}

/**
 * A ZIP of one deflated member: `head`, then `line` repeated until `bytes` are written, then `tail`, streamed into
 * the deflater so the writer never holds the member whole; both headers then declare `declared` bytes, as a
 * hostile archive would.
 */
export function understatedZip(name: string, head: string, line: string, bytes: number, tail: string, declared = 2048) {
  const parts: Uint8Array[] = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const member = new ZipDeflate(name, { level: 6 });
  zip.add(member);
  const repeated = enc.encode(line.repeat(Math.max(1, Math.floor(65536 / line.length))));
  member.push(enc.encode(head), false);
  for (let done = 0; done < bytes; done += repeated.length) member.push(repeated, false);
  member.push(enc.encode(tail), true);
  zip.end();
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  const view = new DataView(out.buffer);
  for (let at = 0; at + 4 < out.length; at++) {
    const signature = view.getUint32(at, true);
    if (signature === 0x04034b50) view.setUint32(at + 22, declared, true);
    if (signature === 0x02014b50) view.setUint32(at + 24, declared, true);
  }
  return out;
}
