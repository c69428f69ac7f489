import { afterEach, describe, expect, it } from "vitest";
import type { ReaderNote } from "../../services/readerApi/records";
import { drawHighlights, findQuoteRange, tocEntries, visibleNotes } from "./textHighlights";

const note = (quote: string, color = "yellow", rawQuote?: string) =>
  ({ id: quote, color, quoteText: quote, locatorJson: JSON.stringify(rawQuote ? { rawQuote } : {}) }) as ReaderNote;

afterEach(() => {
  document.body.innerHTML = "";
});

/** "<offset of the range's start in the host's joined text>:" */
function textBefore(host: HTMLElement, range: Range): string {
  const before = document.createRange();
  before.setStart(host, 0);
  before.setEnd(range.startContainer, range.startOffset);
  return `${before.toString().length}:`;
}

describe("highlights on the engine page's text", () => {
  it("finds the first occurrence of a quote across line elements, skipping styles", () => {
    document.body.innerHTML =
      "<div id=host><style>月光</style><span>床前明月</span><span>光，疑是地上霜。</span><span>床前明月光</span></div>";
    const host = document.getElementById("host")!;
    const range = findQuoteRange(host, "明月光")!;
    expect(range.toString()).toBe("明月光");
    expect(range.startContainer.parentElement).toBe(host.children[1]);
    expect(findQuoteRange(host, "不在书里")).toBeUndefined();
  });

  it("finds a quote over a line break whose space the lines do not draw, and the first of two only", () => {
    document.body.innerHTML =
      "<div id=host><div><span>the quick brown</span></div><div><span>fox jumps; the quick brown fox</span></div></div>";
    const host = document.getElementById("host")!;
    const range = findQuoteRange(host, "quick brown fox")!;
    expect(range.toString()).toBe("quick brownfox");
    expect(range.startContainer.textContent).toBe("the quick brown");
  });

  it("finds a match of another case over an undrawn break space, nearest the offset asked for", () => {
    document.body.innerHTML =
      "<div id=host><div><span>The River and the</span></div><div><span>river, THE river</span></div></div>";
    const host = document.getElementById("host")!;
    // Offsets of the drawn text: "the river" at 0, over the break at 14 ("the" + "river") and at 24.
    const cases: [number | undefined, string, string][] = [
      [undefined, "The River", "The River and the"],
      [12, "theriver", "The River and the"],
      [22, "THE river", "river, THE river"],
    ];
    for (const [near, text, container] of cases) {
      const range = findQuoteRange(host, "the river", { ignoreCase: true, ...(near !== undefined ? { near } : {}) })!;
      expect(range.toString()).toBe(text);
      expect(range.startContainer.textContent).toBe(container);
    }
    expect(findQuoteRange(host, "the river")!.toString()).toBe("theriver");
    expect(findQuoteRange([host.children[1]!], "the river", { ignoreCase: true })!.toString()).toBe("THE river");
  });

  it("ignores case in a text that holds a character whose lower case is longer", () => {
    document.body.innerHTML = "<div id=host><span>İzmir and THE River</span></div>";
    const range = findQuoteRange(document.getElementById("host")!, "the river", { ignoreCase: true })!;
    expect(range.toString()).toBe("THE River");
  });

  it("keeps the notes without a section or of a shown section", () => {
    const at = (id: string, locator: unknown) => ({ id, locatorJson: JSON.stringify(locator) }) as ReaderNote;
    const notes = [
      at("a", { sectionIndex: 1 }),
      at("b", { sectionIndex: 2 }),
      at("c", {}),
      { id: "d", locatorJson: "{" } as ReaderNote,
    ];
    expect(visibleNotes(notes, (section) => section === 2).map((n) => n.id)).toEqual(["b", "c", "d"]);
  });

  it("prefers the raw quote and draws nothing without the highlight API, keeping the ranges", () => {
    document.body.innerHTML = "<div id=host><span>甲乙丙丁</span></div>";
    const ranges = drawHighlights(document.getElementById("host")!, [note("乙 丙", "green", "乙丙")]);
    expect([...ranges.values()].map((range) => range.toString())).toEqual(["乙丙"]);
  });

  it("draws a note that keeps its place on the copy there, nothing when the place is not shown", () => {
    document.body.innerHTML =
      "<div id=host><div><span>他说走吧。他说</span></div><div><span>走吧。他说走吧。</span></div></div>";
    const host = document.getElementById("host")!;
    const quote = (id: string) => ({ ...note("他说 走吧"), id });
    // Joined text "他说走吧。他说走吧。他说走吧。": the copies start at 0, 5 and 10; the second runs over a line.
    const places: Record<string, number | null | undefined> = { second: 5, third: 10, hidden: null, old: undefined };
    const ranges = drawHighlights(host, Object.keys(places).map(quote), (n) => places[n.id]);
    const drawn = Object.fromEntries(
      [...ranges].map(([n, range]) => [n.id, textBefore(host, range) + range.toString()]),
    );
    expect(drawn).toEqual({ second: "5:他说走吧", third: "10:他说走吧", old: "0:他说走吧" });
    // A place whose text is not the quote draws nothing there, not another copy.
    expect(findQuoteRange(host, "他说走吧", { at: 3 })).toBeUndefined();
    expect(findQuoteRange(host, "走吧", { at: 2 })?.toString()).toBe("走吧");
  });

  it("flattens the contents with depths and drops empty and repeated targets", () => {
    const entries = tocEntries([
      {
        label: "一",
        href: "a",
        subitems: [
          { label: "一.1", href: "a#1" },
          { label: " ", href: "b" },
        ],
      },
      { label: "又一", href: "a" },
    ]);
    expect(entries).toEqual([
      { label: "一", depth: 0, target: "a" },
      { label: "一.1", depth: 1, target: "a#1" },
    ]);
  });
});
