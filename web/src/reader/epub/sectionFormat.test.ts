// epub.js's own format of a section's columns, run on a frame's document: every style it writes reaches the body,
// and none is read back from the computed style (a read of a size or a padding there lays the section out).
import { describe, expect, it } from "vitest";
import { formatWithoutReadBack, type FormattedContents } from "./sectionFormat";

interface ContentsClass {
  new (doc: Document, content: HTMLElement): FormattedContents & { destroy(): void };
}
interface LayoutClass {
  new (settings: object): { calculate(width: number, height: number): void; format(contents: object): unknown };
}

async function columnsOfAFrame() {
  const { Contents, Layout } = (await import("epubjs")) as unknown as { Contents: ContentsClass; Layout: LayoutClass };
  const frame = document.body.appendChild(document.createElement("iframe"));
  const doc = frame.contentDocument!;
  // jsdom measures no range; epub.js's contents measure their text as they watch it.
  const view = frame.contentWindow as unknown as { Range: typeof Range };
  view.Range.prototype.getBoundingClientRect = () => ({ width: 0, height: 0 }) as DOMRect;
  doc.body.innerHTML = "<p>Words of a section.</p>";
  const contents = new Contents(doc, doc.body);
  const layout = new Layout({ layout: "reflowable", flow: "paginated", spread: "none" });
  layout.calculate(600, 800);
  const reads: string[] = [];
  const computed = frame.contentWindow!.getComputedStyle.bind(frame.contentWindow);
  frame.contentWindow!.getComputedStyle = ((element: Element) => {
    reads.push(element.localName);
    return computed(element);
  }) as typeof getComputedStyle;
  return { frame, doc, contents, layout, reads };
}

describe("a section's format", () => {
  it("writes what epub.js's own columns write without reading any back, and leaves the contents as they were", async () => {
    const own = await columnsOfAFrame();
    own.layout.format(own.contents);
    // epub.js reads back each size and padding it writes.
    expect(own.reads.filter((name) => name === "body").length).toBeGreaterThan(4);

    const unread = await columnsOfAFrame();
    const writers = [unread.contents.css, unread.contents.width, unread.contents.height];
    formatWithoutReadBack(unread.contents, () => unread.layout.format(unread.contents));
    // It reads the writing mode from the root (a style, not a size) before it writes.
    expect(unread.reads.filter((name) => name !== "html")).toEqual([]);
    expect(unread.doc.body.getAttribute("style")).toBe(own.doc.body.getAttribute("style"));
    expect(unread.doc.body.style.getPropertyValue("column-width")).not.toBe("");
    expect([unread.contents.css, unread.contents.width, unread.contents.height]).toEqual(writers);
    expect(Object.keys(unread.contents)).not.toContain("css");
    for (const { contents, frame } of [own, unread]) {
      contents.destroy();
      frame.remove();
    }
  });
});
