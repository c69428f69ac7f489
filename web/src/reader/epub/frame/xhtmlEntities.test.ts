// The table the page count's pass reads HTML's named entities by, against an HTML parser's own reading of each name.
import { describe, expect, it } from "vitest";
import { xhtmlEntityValue } from "./xhtmlEntities";
import { XHTML_ENTITY_TABLE } from "./xhtmlEntityTable";

const names = XHTML_ENTITY_TABLE.flatMap((group) =>
  group.split(" ").map((entry) => entry.slice(0, entry.indexOf("="))),
);

describe("xhtmlEntityValue", () => {
  it("gives each name the value an HTML parser reads it as", () => {
    expect(names.length).toBeGreaterThan(2100);
    const doc = new DOMParser().parseFromString(
      `<body>${names.map((name) => `<p>&${name};</p>`).join("")}</body>`,
      "text/html",
    );
    const read = Array.from(doc.body.children, (p) => p.textContent);
    expect(names.map(xhtmlEntityValue)).toEqual(read);
  });

  it.each(["amp", "lt", "AMP", "LT", "GT", "QUOT", "nvlt", "nvgt", "nbsp;", "NBSP", "constructor", "__proto__", ""])(
    "knows no %j",
    (name) => expect(xhtmlEntityValue(name)).toBeUndefined(),
  );
});
