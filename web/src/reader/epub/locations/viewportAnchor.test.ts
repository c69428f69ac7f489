// The anchor choice on a made-up layout: each character of the document is a 10 × 20 box in lines of 10 characters,
// and the frame may be shifted as the paginated view shifts its columns.
import { describe, expect, it, vi } from "vitest";
import { type Box, captureViewportAnchor, firstNotBefore, measureWithRange, type MeasureText } from "./viewportAnchor";
import { HALVED_TEXTS } from "./textOrder";

function book(html: string) {
  return new DOMParser().parseFromString(`<html><body>${html}</body></html>`, "text/html");
}

// Lays every text node's characters out one after another, 10 per line of 20 px.
function gridMeasure(doc: Document): MeasureText {
  const starts = new Map<Text, number>();
  let total = 0;
  const walker = doc.createTreeWalker(doc.body, 4);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    starts.set(node as Text, total);
    total += (node as Text).data.length;
  }
  const boxOf = (index: number): Box => ({
    left: (index % 10) * 10,
    top: Math.floor(index / 10) * 20,
    right: (index % 10) * 10 + 10,
    bottom: Math.floor(index / 10) * 20 + 20,
  });
  return (node, start, end) => {
    const base = starts.get(node)!;
    const first = boxOf(base + start);
    const last = boxOf(base + Math.max(start, end - 1));
    return { left: Math.min(first.left, last.left), top: first.top, right: Math.max(first.right, last.right), bottom: last.bottom };
  };
}

const cfiOfOffset = (range: Range) => `cfi:${(range.startContainer as Text).data.slice(0, 3)}@${range.startOffset}`;

describe("firstNotBefore", () => {
  it.each([
    [0, -1, 0],
    [10, -1, 0],
    [10, 4, 5],
    [10, 9, 10],
  ])("length %i with the last hidden %i", (length, lastBefore, expected) => {
    expect(firstNotBefore(length, (i) => i <= lastBefore)).toBe(expected);
  });
});

describe("captureViewportAnchor", () => {
  const host: Box = { left: 0, top: 0, right: 100, bottom: 200 };

  it("takes the first character on screen, skipping white space, with its offset", () => {
    // 40 characters scrolled up by 30 px: line 0 is gone, line 1 (from character 10) is cut by 10 px and stays.
    const doc = book("<p>abcdefghij</p><p>      klmn</p><p>opqrstuvwxyz0123</p>");
    const measure = gridMeasure(doc);
    const anchor = captureViewportAnchor([{ doc, frame: { left: 0, top: -30, right: 100, bottom: 500 }, cfiOfRange: cfiOfOffset }], host, measure);
    expect(anchor).toEqual({ cfi: "cfi:   @6", offset: -10 });
  });

  it("skips script and style text, empty nodes and frames off the host", () => {
    const doc = book("<style>p{}</style><script>var x</script><p> </p><p>visible text</p>");
    const measure = gridMeasure(doc);
    const offHost = { doc, frame: { left: 500, top: 0, right: 900, bottom: 200 }, cfiOfRange: () => "wrong" };
    const onHost = { doc, frame: { left: 0, top: 0, right: 100, bottom: 200 }, cfiOfRange: cfiOfOffset };
    expect(captureViewportAnchor([offHost, onHost], host, measure)?.cfi).toBe("cfi:vis@0");
  });

  it("in a paginated frame takes the first character of the shown column", () => {
    // The columns are 100 px wide: the frame shifted left by 100 shows the second column. Each line here is one
    // column for simplicity: characters 0..9 sit at x 0..100 (before), and the grid repeats after a shift.
    const doc = book("<p>0123456789</p>");
    const shiftedMeasure: MeasureText = (_node, start, end) => ({
      left: start * 20,
      top: 0,
      right: Math.max(start + 1, end) * 20,
      bottom: 20,
    });
    const anchor = captureViewportAnchor(
      [{ doc, frame: { left: -100, top: 0, right: 300, bottom: 200 }, cfiOfRange: cfiOfOffset }],
      host,
      shiftedMeasure,
    );
    expect(anchor?.cfi).toBe("cfi:012@5");
  });

  it("finds nothing when no character is on screen", () => {
    const doc = book("<p>abc</p>");
    const measure = gridMeasure(doc);
    expect(captureViewportAnchor([{ doc, frame: { left: 0, top: -500, right: 100, bottom: -400 }, cfiOfRange: cfiOfOffset }], host, measure)).toBeUndefined();
  });

  it("measures the text nodes it passes through one Range, which a later change of the document need not move", () => {
    const doc = book(Array.from({ length: 200 }, (_, n) => `<p>line${String(n).padStart(3, "0")}...</p>`).join(""));
    const grid = gridMeasure(doc);
    const rect = function (this: Range) {
      const box = grid(this.startContainer as Text, this.startOffset, this.endOffset)!;
      return new DOMRect(box.left, box.top, box.right - box.left, box.bottom - box.top);
    };
    Object.defineProperty(Range.prototype, "getBoundingClientRect", { value: rect, configurable: true });
    Object.defineProperty(Range.prototype, "getClientRects", {
      value: function (this: Range) {
        return [rect.call(this)];
      },
      configurable: true,
    });
    const made = vi.spyOn(Document.prototype, "createRange");
    const whole = (range: Range) => `${(range.startContainer as Text).data}@${range.startOffset}`;
    // Lines of 10 characters, one paragraph a line: the host shows lines 150 to 154.
    const shown = { left: 0, top: 3000, right: 100, bottom: 3100 };
    const anchor = captureViewportAnchor([{ doc, frame: { left: 0, top: 0, right: 100, bottom: 4000 }, cfiOfRange: whole }], shown, measureWithRange);
    expect(anchor).toEqual({ cfi: "line150...@0", offset: 0 });
    // The measuring Range and the anchor's own collapsed one.
    expect(made.mock.calls.length).toBeLessThanOrEqual(2);
  });

  it("halves over a long section's text to the first character on screen, measuring a few dozen nodes", () => {
    // Lines of 10 characters, one paragraph a line, a blank one and a style's text among them (a line each): the
    // host shows the lines from paragraph 2,950's.
    const lines = Array.from({ length: 3 * HALVED_TEXTS }, (_, n) => `<p>l${String(n).padStart(4, "0")}.....</p>`);
    lines.splice(1_000, 0, `<p>${" ".repeat(10)}</p>`, "<style>p{color:r}</style>");
    const doc = book(lines.join(""));
    const grid = gridMeasure(doc);
    let measured = 0;
    const counting: MeasureText = (node, start, end) => {
      measured++;
      return grid(node, start, end);
    };
    const shown = { left: 0, top: 2952 * 20, right: 100, bottom: 2952 * 20 + 200 };
    const whole = (range: Range) => `${(range.startContainer as Text).data}@${range.startOffset}`;
    const frame = { left: 0, top: 0, right: 100, bottom: 3100 * 20 };
    const anchor = captureViewportAnchor([{ doc, frame, cfiOfRange: whole }], shown, counting);
    expect(anchor).toEqual({ cfi: "l2950.....@0", offset: 0 });
    expect(measured).toBeLessThan(60);
  });
});
