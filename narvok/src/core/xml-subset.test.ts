// The document type's internal subset is dropped before any XML parse, however the prolog is written, and the
// references to what it declared stay literal text.
import { describe, expect, it } from "vitest";
import { isXmlMediaType, withoutInternalSubset } from "./xml-subset";

describe("withoutInternalSubset", () => {
  it.each([
    ["no document type", `<?xml version="1.0"?><a>&amp;</a>`, `<?xml version="1.0"?><a>&amp;</a>`],
    [
      "a document type without a subset keeps its public identifier",
      `<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html>&nbsp;</html>`,
      `<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html>&nbsp;</html>`,
    ],
    [
      "declared entities become literal; others and the predefined ones stay",
      `<?xml version="1.0"?>\n<!DOCTYPE a [\n  <!ENTITY x "hi">\n  <!ENTITY amp "&#38;#38;">\n]>\n<a t="&x;">&x; &amp; &nbsp; &#65;</a>`,
      `<?xml version="1.0"?>\n<!DOCTYPE a>\n<a t="&amp;x;">&amp;x; &amp; &nbsp; &#65;</a>`,
    ],
    [
      "a literal holding ]> does not end the subset",
      `<!DOCTYPE a [<!ENTITY x "]>"><!ENTITY y 'z]>'><!ENTITY lol "lol">]><a>&lol;</a>`,
      `<!DOCTYPE a><a>&amp;lol;</a>`,
    ],
    [
      "a document type shown in a comment before the real one",
      `<!-- <!DOCTYPE q []> --><!DOCTYPE a [<!ENTITY y "z">]><a>&y;</a>`,
      `<!-- <!DOCTYPE q []> --><!DOCTYPE a><a>&amp;y;</a>`,
    ],
    [
      "an external identifier whose literal holds > and [",
      `<!DOCTYPE a SYSTEM "x>[y" [<!ENTITY y "z">]><a>&y;</a>`,
      `<!DOCTYPE a SYSTEM "x>[y"><a>&amp;y;</a>`,
    ],
    [
      "comments and processing instructions inside the subset",
      `<!DOCTYPE a [<!-- ] --><?pi ]?><!ENTITY y "z">]><a>&y;</a>`,
      `<!DOCTYPE a><a>&amp;y;</a>`,
    ],
    [
      "references inside CDATA and comments stay as written",
      `<!DOCTYPE a [<!ENTITY y "z">]><a><![CDATA[&y;]]><!-- &y; -->&y;</a>`,
      `<!DOCTYPE a><a><![CDATA[&y;]]><!-- &y; -->&amp;y;</a>`,
    ],
    ["a lower-case declaration", `<!doctype a [<!ENTITY y "z">]><a>&y;</a>`, `<!doctype a><a>&amp;y;</a>`],
    ["a subset that never closes leaves nothing to parse", `<!DOCTYPE a [<!ENTITY y "z"><a>&y;</a>`, `<!DOCTYPE a>`],
    ["a declaration that never closes", `<!DOCTYPE a [<!ENTITY y "z">] <a>&y;</a>`, `<!DOCTYPE a>`],
  ])("%s", (_name, input, expected) => {
    expect(withoutInternalSubset(input)).toBe(expected);
  });
});

describe("isXmlMediaType", () => {
  it.each([
    ["application/xml", true],
    ["text/xml", true],
    ["application/xhtml+xml", true],
    ["image/svg+xml", true],
    ["text/html", false],
  ])("%s", (type, expected) => {
    expect(isXmlMediaType(type)).toBe(expected);
  });
});
