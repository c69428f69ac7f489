// Tests of how the nodes of a frame whose HTML parser stopped nesting a deep section are read in the section: each
// at its counterpart there, and none for a frame that is shallow or does not hold the same nodes; and of the book's
// positions read in such a frame, at the frame's nodes in the same place.
import { describe, expect, it, vi } from "vitest";
import { layoutAnchorBlock, LAYOUT_ANCHOR_CLASS } from "./layoutAnchors";
import { readBookPositions, type PositionContents } from "./bookPositions";
import {
  framePlace,
  HTML_PARSER_DEPTH,
  pairWithSection,
  reachesDepth,
  sectionCounterparts,
  sectionPlace,
} from "./frameNesting";

const XHTML = "http://www.w3.org/1999/xhtml";

function sectionOf(body: string): Document {
  const markup = `<html xmlns="${XHTML}"><head><title>t</title></head><body>${body}</body>\n</html>`;
  return new DOMParser().parseFromString(markup, "application/xhtml+xml");
}

const nested = (depth: number, inner: string) => "<div>".repeat(depth) + inner + "</div>".repeat(depth);

/**
 * The frame WebKit's tree builder makes of `source`: an element opened in one 512 levels deep goes beside it (the
 * text of an element at that depth stays in it).
 */
function framedAsWebKit(source: Document): Document {
  const frame = document.implementation.createHTMLDocument("t");
  const open: Node[] = [frame.documentElement, frame.body];
  const copy = (from: Node) => {
    for (let child = from.firstChild; child; child = child.nextSibling) {
      const top = open[open.length - 1]!;
      if (child.nodeType !== Node.ELEMENT_NODE) {
        top.appendChild(frame.importNode(child, false));
        continue;
      }
      const made = frame.createElement((child as Element).localName);
      for (const attribute of Array.from((child as Element).attributes))
        made.setAttribute(attribute.name, attribute.value);
      (open.length >= HTML_PARSER_DEPTH ? top.parentNode! : top).appendChild(made);
      open.push(made);
      copy(child);
      open.pop();
    }
  };
  copy(source.body);
  // The line break after the section's body comes at the end of the frame's.
  frame.body.appendChild(frame.createTextNode("\n"));
  return frame;
}

const levelOf = (node: Node) => {
  let level = 0;
  for (let at: Node | null = node; at && at.nodeType === Node.ELEMENT_NODE; at = at.parentNode) level++;
  return level;
};

describe("sectionCounterparts", () => {
  it("reads each node of a frame nested less deep than its section at the same node of the section", () => {
    const inner = "<p>Deep line 0.</p><p>Deep line 1.</p><div/><p>Last.</p>";
    const source = sectionOf(
      `<h1>Deep</h1>${nested(600, `${nested(3, "<p>Inner.</p>")}${inner}`)}<p>After <a href="n.xhtml">the</a> nest.<!-- kept --></p>`,
    );
    const frame = framedAsWebKit(source);
    frame.querySelector("a")!.setAttribute("href", "blob:made-for-the-frame");
    const first = Array.from(frame.querySelectorAll("p")).find((p) => p.textContent === "Deep line 0.")!;
    expect(levelOf(first)).toBeLessThanOrEqual(HTML_PARSER_DEPTH);

    pairWithSection(frame, () => source);
    const paired = sectionCounterparts(frame)!;

    expect(paired).toBeDefined();
    const counterpart = paired.get(first.firstChild!)!;
    expect(counterpart.ownerDocument).toBe(source);
    expect((counterpart as Text).data).toBe("Deep line 0.");
    expect(levelOf(counterpart.parentNode!)).toBe(2 + 600 + 1);
    const texts = (doc: Document) => {
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      const out: Node[] = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) out.push(node);
      return out;
    };
    expect(texts(frame).map((text) => paired.get(text))).toEqual([...texts(source), undefined]);
    expect(paired.get(frame.querySelector("a")!)).toBe(source.querySelector("a"));
    pairWithSection(frame, () => undefined);
    expect(sectionCounterparts(frame)).toBe(paired);
  });

  const htmlFrame = (body: string) => {
    const frame = document.implementation.createHTMLDocument("t");
    frame.body.innerHTML = body;
    return frame;
  };
  const altered = (alter: (frame: Document) => void) => (source: Document) => {
    const frame = framedAsWebKit(source);
    alter(frame);
    return frame;
  };
  it.each([
    ["a shallow section", nested(40, "<p>a</p>"), (source: Document) => htmlFrame(source.body.innerHTML), 0],
    [
      "a frame holding other text",
      nested(600, "<p>a</p><p>b</p>"),
      altered((frame) => (frame.querySelectorAll("p")[1]!.textContent = "changed")),
      1,
    ],
    [
      "a frame holding one element more",
      nested(600, "<p>a</p>"),
      altered((frame) => frame.querySelector("p")!.appendChild(frame.createElement("b"))),
      1,
    ],
    // The text between elements past the depth goes into the element before them: the order is not the section's.
    ["a section with text between elements past the depth", nested(600, "<p>a</p>b<p>c</p>"), framedAsWebKit, 1],
    [
      "a frame holding one element less",
      nested(600, "<p>a</p><p>b</p>"),
      altered((frame) => frame.querySelector("p")!.remove()),
      1,
    ],
  ])("gives none for %s", (_, body, framed, asked) => {
    const source = sectionOf(body);
    let asks = 0;
    const frame = framed(source);
    pairWithSection(frame, () => (asks++, source));
    expect(sectionCounterparts(frame)).toBeUndefined();
    expect(asks).toBe(asked);
  });
});

describe("sectionPlace", () => {
  const source = sectionOf(nested(600, "<p>Deep line 0.</p><p>Deep line 1.</p>"));
  const frame = framedAsWebKit(source);
  pairWithSection(frame, () => source);
  const paired = sectionCounterparts(frame)!;
  const [first, second] = Array.from(frame.querySelectorAll("p"));
  const [sourceFirst] = Array.from(source.getElementsByTagName("p"));
  const flatParent = first!.parentNode!;
  const innermost = sourceFirst!.parentNode!;
  // A layout anchor put into the first line splits its text where it stands.
  const after = (first!.firstChild as Text).splitText(5);
  first!.insertBefore(layoutAnchorBlock(frame, "before"), after);
  const index = (node: Node) => Array.prototype.indexOf.call(node.parentNode!.childNodes, node);

  it.each([
    ["a text's offset", () => [first!.firstChild!, 3], () => [sourceFirst!.firstChild, 3]],
    [
      "a text after a layout anchor, read on from the text before it",
      () => [after, 2],
      () => [sourceFirst!.firstChild, 7],
    ],
    [
      "a place before a child, at the child's place in the section",
      () => [flatParent, index(first!)],
      () => [innermost, 0],
    ],
    ["the end of an element's children", () => [flatParent, flatParent.childNodes.length], () => [innermost, 2]],
    ["an element's own place", () => [second!, 0], () => [source.getElementsByTagName("p")[1], 0]],
  ])("reads %s", (_, framed, expected) => {
    const [container, offset] = framed() as [Node, number];
    const [node, at] = expected() as [Node, number];
    expect(sectionPlace(paired, container, offset)).toEqual({ node, offset: at });
  });

  it("reads no place for a node the section does not hold", () => {
    const added = frame.createTextNode("added");
    frame.body.appendChild(added);
    expect(sectionPlace(paired, added, 0)).toBeUndefined();
    added.remove();
  });

  // The other way: a section position (a search match's, written in the book's nesting) at the frame's node.
  it.each([
    ["a text's offset", () => [sourceFirst!.firstChild, 3], () => [first!.firstChild!, 3]],
    ["a text past a layout anchor, in the text after it", () => [sourceFirst!.firstChild, 7], () => [after, 2]],
    [
      "a place before a child, at the child's place in the frame",
      () => [innermost, 0],
      () => [flatParent, index(first!)],
    ],
    ["the end of an element's children", () => [innermost, 2], () => [flatParent, index(second!) + 1]],
    ["an element's own place", () => [source.getElementsByTagName("p")[1], 0], () => [second!, 0]],
  ])("puts %s in the frame", (_, section, expected) => {
    const [container, offset] = section() as [Node, number];
    const [node, at] = expected() as [Node, number];
    expect(framePlace(paired, container, offset)).toEqual({ node, offset: at });
  });

  it("puts no place for a node the frame does not hold, nor past a text's end", () => {
    expect(framePlace(paired, source.createTextNode("loose"), 0)).toBeUndefined();
    expect(framePlace(paired, source.getElementsByTagName("p")[1]!.firstChild!, 40)).toBeUndefined();
  });
});

describe("readBookPositions", () => {
  type Cfi = { toRange(doc: Document, ignoreClass?: string): Range | null; toString(): string };
  type CfiClass = new (from?: unknown, base?: string, ignoreClass?: string) => Cfi;

  // epub.js's contents of the frame, as it reads and writes positions.
  async function contentsOf(frame: Document): Promise<{ contents: PositionContents; located: unknown[] }> {
    const { EpubCFI } = (await import("epubjs")) as unknown as { EpubCFI: CfiClass };
    const located: unknown[] = [];
    const contents: PositionContents = {
      document: frame,
      epubcfi: new EpubCFI(),
      range: (cfi, ignoreClass) => new EpubCFI(cfi).toRange(frame, ignoreClass),
      locationOf: (target) => void located.push(target),
      cfiFromRange: (range, ignoreClass) => new EpubCFI(range, "/6/4", ignoreClass).toString(),
    };
    return { contents, located };
  }

  it("reads a match found in the book's nesting at the frame's text, and the frame's own as before", async () => {
    const { EpubCFI } = (await import("epubjs")) as unknown as { EpubCFI: CfiClass };
    const source = sectionOf(nested(600, "<p>Deep line 0.</p><p>Deep line 1.</p>"));
    const frame = framedAsWebKit(source);
    pairWithSection(frame, () => source);
    const text = source.getElementsByTagName("p")[1]!.firstChild!;
    const match = source.createRange();
    match.setStart(text, 5);
    match.setEnd(text, 9);
    const bookCfi = new EpubCFI(match, "/6/4").toString();
    const framed = frame.querySelectorAll("p")[1]!.firstChild!;
    const own = frame.createRange();
    own.setStart(framed, 0);
    own.setEnd(framed, 4);
    const frameCfi = new EpubCFI(own, "/6/4").toString();
    const { contents, located } = await contentsOf(frame);
    // As epub.js reads it, the book's position names steps the frame does not have.
    const quiet = vi.spyOn(console, "log").mockImplementation(() => undefined);
    expect(contents.range(bookCfi)).toBeNull();

    readBookPositions(contents);

    const range = contents.range(bookCfi, LAYOUT_ANCHOR_CLASS)!;
    expect([range.startContainer, range.toString()]).toEqual([framed, "line"]);
    expect(contents.range(frameCfi)!.toString()).toBe("Deep");
    contents.locationOf(bookCfi, LAYOUT_ANCHOR_CLASS);
    contents.locationOf(frameCfi);
    contents.locationOf("#no-cfi");
    const shown = new EpubCFI(located[0]).toRange(frame, LAYOUT_ANCHOR_CLASS)!;
    expect([shown.startContainer, shown.toString(), located[1], located[2]]).toEqual([
      framed,
      "line",
      frameCfi,
      "#no-cfi",
    ]);
    expect(contents.range("epubcfi(/6/4!/4/99/1:0)")).toBeNull();
    quiet.mockRestore();
  });
});

describe("reachesDepth", () => {
  it.each([
    [nested(3, ""), 4, true],
    [nested(3, ""), 5, false],
    [`${nested(1, "")}${nested(2, "<p></p>")}<span></span>`, 4, true],
    [`${nested(2, "")}<span></span>`, 4, false],
  ])("%s reaches %i levels: %s", (body, depth, reaches) => {
    const doc = document.implementation.createHTMLDocument("t");
    doc.body.innerHTML = body;
    expect(reachesDepth(doc.body, depth)).toBe(reaches);
  });
});
