// In-book search: the drawer's limits (query length, steps of 100 up to 1,000, the refine hint), cancellation by
// typing and closing, the excerpt cut, and the engine back end on a real engine book.
import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as engine from "narvok/renderer";
import type { Block, Book, BrowserRenderer, ReaderView } from "narvok/renderer";
import { BrowserDOMAdapter } from "narvok/parsers";
import { ArrayBufferBlob, BrowserURLFactory, createMobiParser, Fb2Parser } from "narvok";
import { buildPdb, buildRecord0 } from "../../../../narvok/src/parsers/mobi-fixture";
import "../../../test/blobArrayBuffer";
import { buildTxtBook } from "../narvok/txtBook";
import { mount, unmountAll } from "../../../test/renderComponent";
import { renderedTarget, resultProgression, searchEngineBook } from "./engineSearch";
import { EngineSearchTargeting, SEARCH_MARK_ID, findTargetRange } from "./engineTarget";
import { SearchDrawer } from "./SearchDrawer";
import { excerptAround, markExcerpt, moreResultsState, searchableQuery } from "./searchLimits";
import { type SearchBackend, type SearchHit, useBookSearch } from "./useBookSearch";

afterEach(async () => {
  await unmountAll();
  document.body.innerHTML = "";
});

describe("search limits and excerpts", () => {
  it("cuts the query, steps the limit and cuts the excerpt", () => {
    expect(searchableQuery(`  ${"字".repeat(81)} `)).toBe("字".repeat(80));
    expect([
      moreResultsState(100, false),
      moreResultsState(100, true),
      moreResultsState(900, true),
      moreResultsState(1000, true),
    ]).toEqual(["none", "more", "more", "refine"]);
    const text = `${"a".repeat(100)}  needle\n\n ${"b".repeat(100)}`;
    const at = text.indexOf("needle");
    const excerpt = excerptAround(text, at, at + 6);
    expect(excerpt).toBe(`${"a".repeat(56)} needle ${"b".repeat(55)}`);
  });

  it("marks the first or every occurrence without regard to case", () => {
    const marked = (all: boolean) =>
      markExcerpt("River, river, RIVER", "river", all)
        .filter((p) => p.marked)
        .map((p) => p.text);
    expect(marked(false)).toEqual(["River"]);
    expect(marked(true)).toEqual(["River", "river", "RIVER"]);
    // A character that lower-cases longer before the match neither moves the marks nor hides them.
    expect(markExcerpt("İzmir river", "RIVER", true)).toEqual([
      { text: "İzmir ", marked: false },
      { text: "river", marked: true },
    ]);
  });
});

interface Hit extends SearchHit {
  n: number;
}

/** A back end of `total` matches that records its calls; `hold` keeps a search running until aborted. */
function fakeBackend(total: number, hold = false) {
  const calls: { query: string; collectLimit: number; signal: AbortSignal }[] = [];
  const backend: SearchBackend<Hit> = (query, collectLimit, signal) => {
    calls.push({ query, collectLimit, signal });
    if (hold)
      return new Promise((_, reject) =>
        signal.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))),
      );
    const count = Math.min(total, collectLimit);
    return Promise.resolve(
      Array.from({ length: count }, (_, n) => ({ id: `r${n}`, n, title: `Section ${n}`, excerpt: `a Word ${n}` })),
    );
  };
  return { calls, backend };
}

async function mountDrawer(backend: SearchBackend<Hit>) {
  const shown: Hit[] = [];
  let api: ReturnType<typeof useBookSearch<Hit>> | undefined;
  function Harness() {
    const search = useBookSearch<Hit>(backend);
    const [, setTick] = useState(0);
    api = search;
    return search.open ? (
      <SearchDrawer search={search} onShow={(r) => (shown.push(r), setTick((n) => n + 1))} />
    ) : (
      <button type="button" onClick={() => search.setOpen(true)} />
    );
  }
  await mount(<Harness />);
  await act(async () => api!.setOpen(true));
  return { api: () => api!, shown };
}

async function typeAndSubmit(query: string) {
  const input = document.querySelector<HTMLInputElement>(".book-search-field input")!;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, query);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => {
    document.querySelector<HTMLFormElement>(".book-search-form")!.requestSubmit();
  });
}

const resultCount = () => document.querySelectorAll(".book-search-result").length;

describe("search drawer", () => {
  it.each([
    [100, 100, false, "100 个结果"],
    [101, 100, true, "前 100 个结果，后面可能还有"],
    [3, 3, false, "3 个结果"],
  ])("with %i matches shows %i results, more button %s", async (total, shown, more, heading) => {
    const { calls, backend } = fakeBackend(total);
    await mountDrawer(backend);
    await typeAndSubmit("word");
    expect(calls[0]!.collectLimit).toBe(101);
    expect(resultCount()).toBe(shown);
    expect(document.querySelector(".book-search-more") !== null).toBe(more);
    // A full batch is no count of the book's matches: the heading says that more may follow.
    expect(document.querySelector(".book-search-heading")?.textContent).toBe(heading);
    // The results' number is the one count shown: the query's length stays out of sight far from its limit.
    expect(document.querySelector(".book-search-count")).toBeNull();
    expect(document.querySelector(".book-search-excerpt mark")?.textContent).toBe("Word");
  });

  it("cuts an 81-character query to 80 and counts it", async () => {
    const { calls, backend } = fakeBackend(1);
    await mountDrawer(backend);
    await typeAndSubmit("x".repeat(81));
    expect(calls[0]!.query).toBe("x".repeat(80));
    expect(document.querySelector(".book-search-count")?.textContent).toBe("80/80");
  });

  // Ten renders of up to 1,000 result buttons take a while in jsdom on a busy machine.
  it("adds 100 results per step and asks to refine at 1,000", async () => {
    const { calls, backend } = fakeBackend(5_000);
    await mountDrawer(backend);
    await typeAndSubmit("word");
    for (let step = 0; step < 9; step++) {
      await act(async () => document.querySelector<HTMLButtonElement>(".book-search-more")!.click());
    }
    expect(calls.map((c) => c.collectLimit)).toEqual([101, 201, 301, 401, 501, 601, 701, 801, 901, 1001]);
    expect(resultCount()).toBe(1000);
    expect(document.querySelector(".book-search-more")).toBeNull();
    expect(document.querySelector(".book-search-refine")).not.toBeNull();
  }, 30_000);

  it("shows no matches, and a failure with its reason", async () => {
    await mountDrawer(fakeBackend(0).backend);
    await typeAndSubmit("nothing");
    expect(document.querySelector(".book-search-empty")).not.toBeNull();
    await unmountAll();
    await mountDrawer(() => Promise.reject(new Error("disk gone")));
    await typeAndSubmit("word");
    expect(document.querySelector(".book-search-error")?.textContent).toContain("disk gone");
  });

  it("cancels a running search silently when the query changes or the drawer closes", async () => {
    const { calls, backend } = fakeBackend(0, true);
    const { api } = await mountDrawer(backend);
    await typeAndSubmit("first");
    expect(document.querySelector(".book-search-status")).not.toBeNull();
    expect(document.querySelector<HTMLButtonElement>(".book-search-submit")!.disabled).toBe(true);
    await typeAndSubmit("second");
    expect(calls[0]!.signal.aborted).toBe(true);
    expect(calls[1]!.query).toBe("second");
    await act(async () => api().setOpen(false));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(calls[1]!.signal.aborted).toBe(true);
    expect(document.querySelector(".book-search-error")).toBeNull();
  });

  it("searches a selected quote, cut to 80 characters", async () => {
    const { calls, backend } = fakeBackend(2);
    const { api } = await mountDrawer(backend);
    await act(async () => api().setOpen(false));
    await act(async () => api().searchFor(`${"q".repeat(90)}`));
    expect(api().open).toBe(true);
    expect(calls[0]!.query).toBe("q".repeat(80));
    expect(resultCount()).toBe(2);
  });
});

function paragraphs(prefix: string, texts: string[]): Block[] {
  return texts.map((text, i) => ({
    id: `${prefix}-p${i}`,
    type: "paragraph",
    style: {},
    blockGapBefore: 0,
    blockGapAfter: 0,
    segments: [{ text, style: {}, source: { nodeType: "text" } }],
  }));
}

function bookOf(sections: string[][]): Book {
  return {
    sections: sections.map((texts, i) => ({ id: `s${i}`, getBlocks: async () => paragraphs(`s${i}`, texts) })),
    toc: [{ label: " Opening ", href: "s0" }],
  } as Book;
}

const options = { fractions: [0, 0.5], untitled: (n: number) => `Section ${n}` };

describe("engine search back end", () => {
  it("finds matches in reading order, case-insensitively, with ids, titles and progressions", async () => {
    const book = bookOf([
      ["The River bends.", "A river again."],
      ["No match here.", "last RIVER"],
    ]);
    const results = await searchEngineBook(engine, book, "river", 101, new AbortController().signal, options);
    expect(results.map((r) => [r.id, r.title, r.blockId, r.start, r.end, r.match])).toEqual([
      ["s0-0-0", "Opening", "s0-p0", 4, 9, "River"],
      ["s0-1-1", "Opening", "s0-p1", 2, 7, "river"],
      ["s1-0-2", "Section 2", "s1-p1", 5, 10, "RIVER"],
    ]);
    // "last RIVER" starts 14 characters into a 24-character section that fills the second half of the book.
    expect(results[2]!.progression).toBeCloseTo(0.5 + 0.5 * ((14 + 5) / 24));
  });

  it("collects no more than asked and stops once aborted", async () => {
    const book = bookOf([["aa aa aa"], ["aa"], ["aa"]]);
    const results = await searchEngineBook(engine, book, "aa", 4, new AbortController().signal, options);
    expect(results).toHaveLength(4);
    const controller = new AbortController();
    controller.abort();
    await expect(searchEngineBook(engine, book, "aa", 4, controller.signal, options)).rejects.toMatchObject({
      name: "AbortError",
    });
  });

  it("walks a long section in runs, giving the page its turns, with the numbers and places of one pass", async () => {
    // About four runs of paragraphs; the matches stand at their starts and ends, so some meet at a run's edge.
    const texts = Array.from(
      { length: 500 },
      (_, i) => `${i % 7 === 0 ? "River " : ""}${"x".repeat(400)}  ${i % 5 === 0 ? " river" : ""}`,
    );
    const book = bookOf([texts, ["one more river"]]);
    const units = engine.getContentUnits(book);
    const expected = [];
    for (const unit of units) {
      const blocks = await engine.getUnitBlocks(book, unit);
      const length = blocks.reduce((sum, b) => sum + b.text.length, 0);
      for (const hit of await engine.searchBook(book, "river", {
        scope: "unit",
        unitIndex: unit.index,
        maxResults: 1e6,
      })) {
        const index = blocks.findIndex((b) => b.id === hit.blockId);
        const blockStart = blocks.slice(0, index).reduce((sum, b) => sum + b.text.length, 0);
        expected.push({
          id: `${hit.unitId}-${hit.matchIndex}-${expected.length}`,
          blockId: hit.blockId,
          start: hit.start,
          end: hit.end,
          progression: resultProgression(unit.index, 2, options.fractions, blockStart + hit.start, length),
        });
      }
    }
    expect(expected.length).toBeGreaterThan(101);
    // Every read of the clock finds the slice used up, so the search yields at every run's edge.
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (now += 100));
    let turns = 0;
    let searching = true;
    const tick = () => {
      turns++;
      if (searching) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const signal = new AbortController().signal;
    const all = await searchEngineBook(engine, book, "river", 1e6, signal, options);
    searching = false;
    const picked = (r: (typeof all)[number]) => ({
      id: r.id,
      blockId: r.blockId,
      start: r.start,
      end: r.end,
      progression: r.progression,
    });
    expect(all.map(picked)).toEqual(expected);
    expect(turns).toBeGreaterThanOrEqual(4);
    // The first page of results stops inside the section, one past the hundred shown.
    const first = await searchEngineBook(engine, book, "river", 101, signal, options);
    expect(first.map(picked)).toEqual(expected.slice(0, 101));
  });

  it("places progressions inside the section's fractions, or evenly without them", () => {
    expect(resultProgression(1, 4, [], 50, 100)).toBeCloseTo(0.375);
    expect(resultProgression(0, 2, [0, 0.8], 50, 100)).toBeCloseTo(0.4);
    expect(resultProgression(1, 2, [0, 0.8], 100, 100)).toBeCloseTo(1);
  });

  it.each([
    ["First river here.", "First river here. Second  River there."],
    // A character that lower-cases longer must not make its block drop out of the count of occurrences.
    ["İzmir river here.", "İzmir river here. Second  River there."],
  ])("maps a match in a markup-only section onto the blocks the renderer extracts: %s", async (first, text) => {
    const adapter = new BrowserDOMAdapter();
    const markup = `<section><p>${first}</p><p>Second  River there.</p></section>`;
    const book = {
      sections: [
        {
          id: "c1",
          getDocument: async () => engine.createMarkupDocument(engine.parseMarkup(markup, adapter), adapter),
          loadText: async () => text,
        },
      ],
      toc: [],
    } as unknown as Book;
    const [, second] = await searchEngineBook(engine, book, "river", 101, new AbortController().signal, options);
    expect(second!.blockId).toBe("c1-body");
    const target = await renderedTarget(engine, book, second!);
    const blocks = engine.extractBlocks((await book.sections[0]!.getDocument!())!.nodes);
    const block = blocks.find((b) => b.id === target.blockId)!;
    expect(engine.getBlockSourceText(block.segments ?? []).slice(target.start, target.end)).toBe("River");
    expect(target.blockId).not.toBe("c1-body");
  });

  // A chapter heading holding the searched word is found once per place it stands in what the reader sees: the
  // TXT title line is shown as the chapter's heading, the FB2 and MOBI titles as the section's first block (a
  // MOBI's head title is the book's name, not a block). An excerpt shows one block, or, where a section is searched
  // as one text (FB2 markup), its blocks with a space between them, never run together.
  const oneBlock = ["Harbour Lights", "Harbour Lights", "We saw the harbour at dusk."];
  it.each([
    ["TXT", txtHeadingBook, oneBlock],
    [
      "FB2",
      fb2HeadingBook,
      [
        "Harbour Lights The boat came in.",
        "Harbour Lights We saw the harbour at dusk.",
        "Harbour Lights We saw the harbour at dusk.",
      ],
    ],
    ["MOBI", mobiHeadingBook, oneBlock],
  ])("lists a chapter heading once in a %s book", async (_format, make, excerpts) => {
    const book = await make();
    const results = await searchEngineBook(engine, book, "harbour", 101, new AbortController().signal, options);
    expect(results.map((r) => [r.sectionIndex, r.match])).toEqual([
      [0, "Harbour"],
      [1, "Harbour"],
      [1, "harbour"],
    ]);
    expect(results.map((r) => r.excerpt)).toEqual(excerpts);
  });
});

// Two chapters named "Harbour Lights", the second's text naming the harbour once more.
const HEADING_TEXT = "Harbour Lights\n\nThe boat came in.\n\nHarbour Lights\n\nWe saw the harbour at dusk.\n";

function txtHeadingBook(): Book {
  const second = HEADING_TEXT.indexOf("Harbour", 1);
  const chapters = [0, second].map((startOffset) => ({
    title: "Harbour Lights",
    startOffset,
    progression: startOffset / HEADING_TEXT.length,
    level: 1,
    confidence: "strict" as const,
  }));
  return buildTxtBook(HEADING_TEXT, chapters, { title: "Harbour" });
}

const parserOptions = () => ({ domAdapter: new BrowserDOMAdapter(), urlFactory: new BrowserURLFactory() });

function fb2HeadingBook(): Promise<Book> {
  const section = (text: string) => `<section><title><p>Harbour Lights</p></title><p>${text}</p></section>`;
  const xml = `<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info><book-title>Harbour</book-title></title-info></description>
<body>${section("The boat came in.")}${section("We saw the harbour at dusk.")}</body></FictionBook>`;
  return new Fb2Parser().parse(new TextEncoder().encode(xml), parserOptions()) as Promise<Book>;
}

function mobiHeadingBook(): Promise<Book> {
  const html =
    "<html><head><title>Harbour Lights</title></head><body><h1>Harbour Lights</h1><p>The boat came in.</p>" +
    "<mbp:pagebreak/><h1>Harbour Lights</h1><p>We saw the harbour at dusk.</p></body></html>";
  const bytes = buildPdb([
    buildRecord0({ compression: 1, numTextRecords: 1, title: "Harbour" }),
    new TextEncoder().encode(html),
  ]);
  return createMobiParser().parse(
    new ArrayBufferBlob(bytes.slice().buffer as ArrayBuffer),
    parserOptions(),
  ) as Promise<Book>;
}

describe("engine search target", () => {
  it("finds the match in the marked lines of its block, whatever its case", () => {
    document.body.innerHTML =
      '<div id="host"><div data-block-id="b1">river once</div>' +
      '<div data-block-id="b2">the River</div><div data-block-id="b2" data-mark-ids="x brelm-search-target">' +
      "<span>and the ri</span><span>ver again</span></div></div>";
    const host = document.getElementById("host")!;
    const range = findTargetRange(host, { sectionIndex: 0, blockId: "b2", start: 20, end: 25, match: "RIVER" })!;
    expect(range.toString()).toBe("river");
    expect(range.startContainer.parentElement?.textContent).toBe("and the ri");
  });

  it("picks the occurrence at the target's start when the line's place in its block is known", () => {
    document.body.innerHTML =
      '<div id="host"><div data-block-id="b1" data-narvok-line-index="4" data-mark-ids="brelm-search-target">' +
      "a river, a river, a river</div></div>";
    const host = document.getElementById("host")!;
    const target = { sectionIndex: 0, blockId: "b1", start: 110, end: 115, match: "river" };
    // The line starts 100 characters into its block: the target is its second "river".
    const range = findTargetRange(host, target, () => 100)!;
    expect(range.startOffset).toBe(11);
    expect(findTargetRange(host, target)!.startOffset).toBe(2);
  });
});

describe("engine search jumps", () => {
  function setUp(place: (isLatest: () => boolean) => Promise<boolean>, onFraction = () => {}) {
    const calls: string[] = [];
    const host = document.createElement("div");
    const renderer = {
      currentIndex: 0,
      layoutMode: "scrolled",
      lines: [],
      scroller: document.createElement("div"),
      renderVisibleLines: () => undefined,
      getLocation: () => null,
    };
    const view = {
      setMark: (mark: { className: string; location: { start: { blockId: string; offset: number } } }) =>
        calls.push(`mark ${mark.className} ${mark.location.start.blockId}@${mark.location.start.offset}`),
      removeMark: (id: string) => calls.push(`unmark ${id}`),
      goToFraction: async (fraction: number) => {
        calls.push(`fraction ${fraction}`);
        onFraction();
      },
      goTo: async (target: number) => void calls.push(`goTo ${target}`),
    };
    const targeting = new EngineSearchTargeting({
      view: () => view as unknown as ReaderView,
      renderer: () => renderer as unknown as BrowserRenderer,
      host: () => host,
      busy: () => false,
      place: async (target, progression, isLatest) => {
        calls.push(`place ${target.blockId} ${progression}`);
        if (!(await place(isLatest))) return undefined;
        return { target: { ...target, sectionIndex: 0, blockId: "piece", start: 2, end: 7 }, fraction: 0.5 };
      },
      setMarkLayer: (enabled) => calls.push(`layer ${enabled}`),
      invalidate: () => calls.push("invalidate"),
    });
    return { calls, targeting };
  }
  const target = { sectionIndex: 3, blockId: "b", start: 3_602, end: 3_607, match: "river" };

  it("marks and shows the target where the view placed it, with the mark layer on until cleared", async () => {
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => setTimeout(run, 0));
    const { calls, targeting } = setUp(async () => true);
    await targeting.show(target, 0.8, () => true);
    // Without the highlight API (as here) the mark is set again in its painted form.
    expect(calls).toEqual([
      "place b 0.8",
      "layer true",
      "mark brelm-search-anchor piece@2",
      "fraction 0.5",
      "invalidate",
      "mark brelm-search-target piece@2",
    ]);
    expect(targeting.current).toMatchObject({ blockId: "piece", sectionIndex: 0 });
    calls.length = 0;
    targeting.clear();
    expect(calls).toEqual([`unmark ${SEARCH_MARK_ID}`, "layer false"]);
    expect(targeting.current).toBeNull();
    vi.unstubAllGlobals();
  });

  it("sets nothing when superseded while placing, and clears a mark left by a jump superseded later", async () => {
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => setTimeout(run, 0));
    const first = setUp(async () => false);
    await first.targeting.show(target, 0.8, () => true);
    expect(first.calls).toEqual(["place b 0.8"]);
    let latest = true;
    const second = setUp(
      async () => true,
      () => (latest = false),
    );
    await second.targeting.show(target, 0.8, () => latest);
    expect(second.targeting.current).toBeNull();
    second.calls.length = 0;
    second.targeting.clear();
    expect(second.calls).toEqual([`unmark ${SEARCH_MARK_ID}`, "layer false"]);
    vi.unstubAllGlobals();
  });
});
