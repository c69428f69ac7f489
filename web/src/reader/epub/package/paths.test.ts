// @vitest-environment node
// Resource paths that name the container's root, rewritten to the section-relative form epub.js substitutes.
import { describe, expect, it } from "vitest";
import { rootedCss, rootedLink } from "./paths";

describe("a resource path of a section", () => {
  it.each([
    ["/OPS/text/c.xhtml", "/OPS/img/a.png", "../img/a.png"],
    ["/OPS/text/c.xhtml", "/img/a.png", "../../img/a.png"],
    ["/OPS/text/c.xhtml", "../../../OPS/img/a.png", "../img/a.png"],
    ["/OPS/text/c.xhtml", "../../../../img/a.png?x#y", "../../img/a.png?x#y"],
    ["/c.xhtml", "../a.png", "a.png"],
    ["/OPS/c.xhtml", "/OPS/a.png", "a.png"],
    // Paths inside the root, and links that are not paths, are kept as written.
    ["/OPS/text/c.xhtml", "../img/a.png", undefined],
    ["/OPS/text/c.xhtml", "../../a.png", undefined],
    ["/OPS/text/c.xhtml", "https://example.org/a.png", undefined],
    ["/OPS/text/c.xhtml", "data:image/png;base64,AA", undefined],
    ["/OPS/text/c.xhtml", "#note", undefined],
  ])("in %s, %s is %s", (section, link, expected) => {
    expect(rootedLink(section, link)).toBe(expected);
  });

  it("is rewritten inside a sheet's url() tokens only where it names the root", () => {
    const css = `@font-face { src: url("/OPS/fonts/a.ttf") } p { background: url(../i.png) } q { background: url('../../../x.png') }`;
    expect(rootedCss(css, "/OPS/css/s.css")).toBe(
      `@font-face { src: url("../fonts/a.ttf") } p { background: url(../i.png) } q { background: url('../../x.png') }`,
    );
  });
});
