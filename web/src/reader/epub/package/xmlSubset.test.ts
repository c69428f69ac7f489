// The internal subset of a book's DOCTYPE: cut out before the web view parses the markup, with only the entities
// that stand for plain text expanded by us, once and within bounds; every other declaration stays unexpanded.
import { describe, expect, it } from "vitest";
import { MAX_DECLARED_ENTITIES, MAX_ENTITY_VALUE_CHARS, resolveInternalSubset, stripInternalSubset } from "./xmlSubset";

describe("stripInternalSubset", () => {
  it.each([
    ["no doctype", "<html><p>x</p></html>", "<html><p>x</p></html>"],
    [
      "doctype without subset",
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>',
      '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>',
    ],
    [
      "simple subset",
      '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "b">]><html>&a;</html>',
      '<?xml version="1.0"?><!DOCTYPE html ><html>&a;</html>',
    ],
    [
      "brackets inside literals and comments",
      '<!DOCTYPE r [<!ENTITY a "]>"><!-- ] --><?pi ]?>]><r/>',
      "<!DOCTYPE r ><r/>",
    ],
    [
      "a bracket in the system id is not a subset",
      '<!DOCTYPE r SYSTEM "a[b].dtd"><r/>',
      '<!DOCTYPE r SYSTEM "a[b].dtd"><r/>',
    ],
    ["comment before the doctype", '<!-- c --><!doctype r [<!ENTITY x "y">]><r/>', "<!-- c --><!doctype r ><r/>"],
    ["unclosed subset", '<!DOCTYPE r [<!ENTITY a "b">', "<!DOCTYPE r >"],
    [
      "a DOCTYPE in the body is only text",
      "<r><![CDATA[<!DOCTYPE r [x]>]]></r>",
      "<r><![CDATA[<!DOCTYPE r [x]>]]></r>",
    ],
  ])("%s", (_name, input, expected) => {
    expect(stripInternalSubset(input)).toBe(expected);
  });

  it("leaves no entity to expand: the billion-laughs document parses to its bare text", () => {
    const laughs =
      '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;">]>' +
      '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>safe</p></body></html>';
    const doc = new DOMParser().parseFromString(stripInternalSubset(laughs), "application/xhtml+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.body?.textContent ?? doc.documentElement.textContent).toBe("safe");
  });
});

const XHTML = "http://www.w3.org/1999/xhtml";

/** A chapter whose DOCTYPE declares `subset` and whose body is `body`. */
const chapter = (subset: string, body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd" [${subset}]>` +
  `<html xmlns="${XHTML}"><head><title>t</title></head><body>${body}</body></html>`;

function parsed(markup: string | undefined): { error: boolean; text: string; doc: Document } {
  const doc = new DOMParser().parseFromString(markup ?? "", "application/xhtml+xml");
  const error = doc.getElementsByTagName("parsererror").length > 0;
  return { error, text: doc.getElementsByTagNameNS(XHTML, "body")[0]?.textContent ?? "", doc };
}

describe("resolveInternalSubset", () => {
  it("expands entities of plain text and character references, in text and attributes, and parses the chapter", () => {
    const markup = chapter(
      `<!ENTITY nbsp "&#160;"><!ENTITY copy '&#xA9;'><!-- a note ] > --><!ENTITY house "Brelm & Co" >` +
        `<!ENTITY say 'He said "so"'><!ENTITY nbsp "later declarations do not count">` +
        `<!ELEMENT p ANY><!ATTLIST p class CDATA "x">`,
      `<p title="&say;">a&nbsp;b &copy; 2026</p><p>&say;</p><!-- &nbsp; --><![CDATA[&copy;]]>`,
    ).replace("Brelm & Co", "Brelm &#38; Co");
    const out = resolveInternalSubset(markup);
    expect(out).not.toContain("<!ENTITY");
    const { error, text, doc } = parsed(out);
    expect(error).toBe(false);
    expect(text).toBe(`a\u00a0b \u00a9 2026He said "so"&copy;`);
    expect(doc.getElementsByTagNameNS(XHTML, "p")[0]?.getAttribute("title")).toBe(`He said "so"`);
    expect(resolveInternalSubset(chapter(`<!ENTITY h "&#38;house;">`, "<p>&h;</p>"))).toContain("&#38;house;");
  });

  it.each([
    ["an ampersand", "Smith &amp; Sons", "Smith & Sons"],
    ["a less-than sign", "a &lt; b", "a < b"],
    ["the other three", "&quot;q&quot; &apos;a&apos; &gt; c", `"q" 'a' > c`],
  ])("expands a value that writes %s as a predefined reference, in text and attributes", (_what, value, shown) => {
    const out = resolveInternalSubset(chapter(`<!ENTITY v "${value}">`, `<p title="&v;">&v;</p>`));
    const { error, text, doc } = parsed(out);
    expect(error).toBe(false);
    expect(text).toBe(shown);
    expect(doc.getElementsByTagNameNS(XHTML, "p")[0]?.getAttribute("title")).toBe(shown);
  });

  it.each([
    ["an entity that refers to another", `<!ENTITY a "x"><!ENTITY b "&a;&a;">`, "<p>&b;</p>"],
    ["an entity that refers to another beside a predefined one", `<!ENTITY a "x"><!ENTITY b "&amp;&a;">`, "<p>&b;</p>"],
    ["the billion laughs", `<!ENTITY l "lol"><!ENTITY l2 "&l;&l;&l;&l;&l;&l;&l;&l;&l;&l;">`, "<p>&l2;</p>"],
    ["an external entity", `<!ENTITY pass SYSTEM "file:///etc/passwd">`, "<p>&pass;</p>"],
    ["an external entity with a public id", `<!ENTITY pass PUBLIC "-//x//y" "file:///etc/passwd">`, "<p>&pass;</p>"],
    ["a parameter entity", `<!ENTITY % p "<!ENTITY q 'boom'>"> %p;`, "<p>&q;</p>"],
    ["a value of markup", `<!ENTITY b "<b>bold</b>">`, "<p>&b;</p>"],
    ["a value past the size bound", `<!ENTITY big "${"x".repeat(MAX_ENTITY_VALUE_CHARS + 1)}">`, "<p>&big;</p>"],
  ])("leaves %s undeclared, so that its reference fails the parse", (_what, subset, body) => {
    const out = resolveInternalSubset(chapter(subset, body));
    expect(out).not.toContain("<!ENTITY");
    expect(parsed(out).error).toBe(true);
  });

  it("expands at most the bounded count of entities and refuses an expansion past the length it is given", () => {
    const names = Array.from({ length: MAX_DECLARED_ENTITIES + 1 }, (_, i) => `e${i}`);
    const declared = names.map((name) => `<!ENTITY ${name} "v">`).join("");
    const first = resolveInternalSubset(chapter(declared, `<p>&e0;&e${MAX_DECLARED_ENTITIES - 1};</p>`));
    expect(parsed(first).text).toBe("vv");
    expect(parsed(resolveInternalSubset(chapter(declared, `<p>&e${MAX_DECLARED_ENTITIES};</p>`))).error).toBe(true);

    // 3 bytes of reference that each stand for 4 KiB: 10,000 of them make 40 MB.
    const wide = chapter(`<!ENTITY w "${"w".repeat(MAX_ENTITY_VALUE_CHARS)}">`, `<p>${"&w;".repeat(10_000)}</p>`);
    expect(resolveInternalSubset(wide, 1024 * 1024)).toBeUndefined();
    expect(resolveInternalSubset(wide, 64 * 1024 * 1024)?.length).toBeGreaterThan(40_000_000);
  });

  it("keeps markup without a subset as it is and cuts a subset that never closes", () => {
    const plain = '<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><body>&amp;</body></html>';
    expect(resolveInternalSubset(plain)).toBe(plain);
    expect(resolveInternalSubset('<!DOCTYPE r [<!ENTITY a "b">')).toBe("<!DOCTYPE r >");
  });
});
