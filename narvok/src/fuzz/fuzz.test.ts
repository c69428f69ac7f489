// @vitest-environment jsdom
// A short fuzz run of every engine parser (seconds, so CI runs it each time), the fuzzer's own verdicts on
// inputs it must flag, and the inputs that once broke a parser, kept as regression cases.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ParseError } from "../core/errors";
import type { BookParser } from "../core/model";
import { fuzzFor, runOne } from "./harness";
import { CountingUrls, TARGETS, TARGET_NAMES, type FuzzTarget } from "./targets";
import { BrowserDOMAdapter } from "../parsers/browser-adapter";
import { InputSource } from "./harness";
import { pngHeader } from "../parsers/image-fixture";
import { writeZip } from "../parsers/zip-fixture";
import { kf8Book } from "./seeds";

const SMOKE_MS = 700;

const fake = (parse: () => Promise<unknown>): FuzzTarget => ({
  ...TARGETS.fb2,
  parser: () => ({ canParse: async () => true, parse }) as unknown as BookParser,
});

// Damaged books make the parsers note what they skipped; thousands of such lines would bury the test report.
beforeEach(() => {
  for (const level of ["error", "warn", "log", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe("fuzz smoke run", () => {
  it.each(TARGET_NAMES)("%s: the seeds open and a short run finds nothing", async (name) => {
    const target = TARGETS[name];
    const source = new InputSource(target, 1);
    for (const seed of source.seedInputs) expect(await runOne(target, seed)).toEqual({ kind: "opened" });
    // A fixed seed: the run makes the same inputs each time, so a failure here is repeatable.
    const stats = await fuzzFor(target, { ms: SMOKE_MS, seed: 1, minExecutions: source.seedInputs.length + 8 });
    expect(stats.findings.map((f) => `${f.kind}: ${f.message}`)).toEqual([]);
    expect(stats.executions).toBeGreaterThan(source.seedInputs.length);
  });
});

describe("fuzz verdicts", () => {
  const input = new Uint8Array([1, 2, 3]);
  it.each<[string, () => Promise<unknown>, string]>([
    ["the parser's own error is a refusal", async () => Promise.reject(new ParseError("bad", "fb2")), "refused"],
    ["a TypeError is a finding", async () => (null as unknown as { x: number }).x, "exception"],
    [
      "a deep recursion is a finding",
      async () => {
        const down = (n: number): number => down(n + 1) + 1;
        return down(0);
      },
      "exception",
    ],
    ["a promise that never settles is a hang", () => new Promise(() => {}), "hang"],
    [
      "a declared entity reaching the parser is a finding",
      async () => new DOMParser().parseFromString('<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>', "application/xml"),
      "entity",
    ],
    ["a fetch is a finding", async () => fetch("http://127.0.0.1:9/"), "fetch"],
  ])("%s", async (_name, parse, kind) => {
    const outcome = await runOne(fake(parse), input, { perInputMs: 200, heapLimitBytes: 2 ** 40 });
    expect(outcome.kind).toBe(kind);
  });
});

// Inputs from long runs, kept as cases: each opens or is refused without a finding.
const enc = new TextEncoder();
const FB2_BODY = `<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><body><section><p>&a;</p></section></body></FictionBook>`;

describe("fuzz regressions", () => {
  it.each<[string, FuzzTarget, Uint8Array]>([
    [
      "ComicInfo with a second declaration inside the subset and an entity declared after it",
      TARGETS.cbz,
      writeZip([
        {
          name: "ComicInfo.xml",
          data:
            '<?xml version="1.0"?><!DOCTYPE d [<!<!DOCTYPE x [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;"1]>&b;">' +
            '<!ENTITY e SYSTEM "http://127.0.0.1:9/e.xml">]><ComicInfo><Title>&lol2;&e;</Title></ComicInfo>',
        },
        { name: "1.png", data: pngHeader(2, 2) },
      ]),
    ],
    [
      "FB2 whose XML declaration never closes before its entity declarations",
      TARGETS.fb2,
      enc.encode(`<?xml version="1.0" encoding="ccc><!DOCTYPE d [<!ENTITY a "haha">]>${FB2_BODY}`),
    ],
    [
      "an FBZ with bytes before its first entry, read as text",
      TARGETS.fb2,
      new Uint8Array([
        0x5c,
        ...writeZip([{ name: "book.fb2", data: `<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "haha">]>${FB2_BODY}` }]),
      ]),
    ],
    [
      "a KF8 style sheet that imports itself (its URL used to wait for itself forever)",
      TARGETS.mobi,
      kf8Book(["@import url(kindle:flow:0001?mime=text/css); p { background: url(kindle:flow:0001?mime=text/css) }"]),
    ],
  ])("%s", async (_name, target, input) => {
    expect(["opened", "refused"]).toContain((await runOne(target, input)).kind);
  });
});

describe("KF8 sheets that name each other", () => {
  it("load in two sections at once", async () => {
    const sheets = [
      "a { background: url(kindle:flow:0002?mime=text/css) }",
      "b { background: url(kindle:flow:0001?mime=text/css) }",
    ];
    const book = await TARGETS.mobi
      .parser()
      .parse(kf8Book(sheets, [1, 2]), { domAdapter: new BrowserDOMAdapter(), urlFactory: new CountingUrls() });
    expect(book.sections).toHaveLength(2);
    const both = Promise.all(book.sections.map((s) => s.getBlocks!()));
    const late = new Promise((resolve) => setTimeout(() => resolve("never settled"), 2000));
    expect(await Promise.race([both.then(() => "loaded"), late])).toBe("loaded");
  });
});
