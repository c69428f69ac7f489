// The nesting count of a section's markup: what nests and what only looks as if it did.
import { describe, expect, it } from "vitest";
import { checkMarkupNesting } from "./markup-nesting";

const nest = (open: string, close: string, depth: number, inner = "x") =>
  open.repeat(depth) + inner + close.repeat(depth);

describe("checkMarkupNesting", () => {
  it.each([
    ["elements nested past the bound", nest("<div>", "</div>", 11), true],
    ["elements nested to the bound", nest("<div>", "</div>", 10), false],
    ["prefixed names and capitals", nest("<x:DIV class='a'>", "</x:div>", 11), true],
    [
      "unclosed paragraphs and items, which the parser makes siblings",
      "<p>a".repeat(50) + "<ul>" + "<li>b".repeat(50),
      false,
    ],
    ["unclosed containers, which nest", "<div>a".repeat(11), true],
    ["void and self-closed elements", "<br>".repeat(50) + '<img src="a"/>'.repeat(50) + "<span/>".repeat(50), false],
    [
      "an end tag closing the elements left open inside it",
      ("<section>" + "<b>".repeat(9) + "</section>").repeat(5),
      false,
    ],
    ["stray end tags, which close nothing", "</div>".repeat(50) + nest("<div>", "</div>", 11), true],
    [
      "tags in comments, CDATA, quoted values and scripts",
      `<!-- ${"<div>".repeat(20)} --><![CDATA[${"<div>".repeat(20)}]]><a title="${"<div>".repeat(20)}">x</a><script>${"<div>".repeat(20)}</SCRIPT>`,
      false,
    ],
  ])("%s", (_name, markup, refused) => {
    const check = () => checkMarkupNesting(markup, 10);
    if (refused) expect(check).toThrow(expect.objectContaining({ limit: "section-nesting" }));
    else expect(check).not.toThrow();
  });
});
