// @vitest-environment node
// A book sheet's text made to work in a frame that parses the section as HTML: namespaced attribute selectors
// renamed, leading @import rules taken out.
import { describe, expect, it } from "vitest";
import { rewriteNamespacedAttributes, takeImports } from "./sheetText";

const OPS = '@namespace epub "http://www.idpf.org/2007/ops";\n';

describe("namespaced attribute selectors", () => {
  it.each([
    ["the book's own prefix", `${OPS}aside[epub|type~="footnote"] { display: none; }`,
      `${OPS}aside[epub\\:type~="footnote"] { display: none; }`],
    ["another prefix for the same namespace", '@namespace ops url(http://www.idpf.org/2007/ops);\n[ ops|type="pagebreak"] { color: red; }',
      '@namespace ops url(http://www.idpf.org/2007/ops);\n[ epub\\:type="pagebreak"] { color: red; }'],
    ["several in one rule, inside :not()", `${OPS}section[epub|type]:not([epub|type="cover"]) p {}`,
      `${OPS}section[epub\\:type]:not([epub\\:type="cover"]) p {}`],
    ["an undeclared prefix", 'x[epub|type] { color: red; }', 'x[epub|type] { color: red; }'],
    ["xlink, which HTML keeps namespaced in SVG", '@namespace xlink "http://www.w3.org/1999/xlink";\na[xlink|href] {}',
      '@namespace xlink "http://www.w3.org/1999/xlink";\na[xlink|href] {}'],
    ["the |= operator", `${OPS}[lang|=en] {}`, `${OPS}[lang|=en] {}`],
    ["text in strings and comments", `${OPS}/* [epub|type] */ p::after { content: "[epub|type]"; }`,
      `${OPS}/* [epub|type] */ p::after { content: "[epub|type]"; }`],
  ])("%s", (_name, css, expected) => {
    expect(rewriteNamespacedAttributes(css)).toBe(expected);
  });
});

describe("leading imports", () => {
  it("are taken out with their media, after a @charset, comments between", () => {
    const css =
      '@charset "utf-8";\n/* fonts */ @import url("fonts.css");\n@import \'print.css\' print;\n@import url(a.css) layer(x);\n' +
      'p { color: red; }\n@import "late.css";';
    const { imports, rest } = takeImports(css);
    expect(imports).toEqual([
      { href: "fonts.css", media: undefined },
      { href: "print.css", media: "print" },
      { href: "a.css", media: undefined },
    ]);
    expect(rest).toBe('@charset "utf-8";p { color: red; }\n@import "late.css";');
  });

  it("leave a sheet without imports as it is", () => {
    const css = "@media print { @import 'x.css'; }\np { margin: 0; }";
    expect(takeImports(css)).toEqual({ imports: [], rest: css });
  });
});
