// A section document settled for its frame: serialised as epub.js serialises it and parsed again as HTML, as the
// frame parses it, it holds the elements and the text the XML parser made, and nothing the markup smuggled.
import { describe, expect, it } from "vitest";
import { keepLanguages, settleForHtmlParse, settleSectionsForFrames } from "./markup";
import { pageDirection } from "./textFlow";

const XHTML = 'xmlns="http://www.w3.org/1999/xhtml"';

/** The frame's parse of the section's body after (or without) settling. */
function framed(body: string, settle = true): Document {
  const doc = new DOMParser().parseFromString(
    `<html ${XHTML}><head><title>t</title></head><body>${body}</body></html>`,
    "application/xhtml+xml",
  );
  if (settle) settleForHtmlParse(doc);
  return new DOMParser().parseFromString(new XMLSerializer().serializeToString(doc.documentElement), "text/html");
}

describe("settleForHtmlParse", () => {
  it.each([
    ["a CDATA section", "<p>a<![CDATA[><pre>]]>\n\n</p><p>after</p>", "a><pre>\n\nafter"],
    ["a processing instruction", "<p>a<?x ><pre>?>\n\n</p><p>after</p>", "a\n\nafter"],
    ["a comment that HTML ends at once", "<p>a<!--><pre>-->\n\n</p><p>after</p>", "a\n\nafter"],
    ["an empty element of another namespace", '<pre xmlns="urn:x"/>\n\n<p>after</p>', "\n\nafter"],
    [
      "an empty SVG element of a name HTML breaks out with",
      '<svg xmlns="http://www.w3.org/2000/svg"><pre/></svg>\n\n<p>after</p>',
      "\n\nafter",
    ],
  ])("leaves %s nothing to smuggle", (_what, body, text) => {
    const doc = framed(body);
    // Without settling, the frame's parse opens a <pre> around what follows.
    expect(framed(body, false).body.querySelector("pre:not(:empty)")).not.toBeNull();
    expect(doc.body.querySelector("pre:not(:empty)")).toBeNull();
    expect(doc.body.textContent).toBe(text);
  });

  it("shows an element of another namespace that HTML would read as a <plaintext> as an inline box", () => {
    const body = '<plaintext xmlns="urn:x" a="1">x</plaintext><pre xmlns="urn:x"/>\n\n<p>after</p>';
    expect(framed(body, false).body.querySelector("p")).toBeNull();
    expect(framed(body).body.innerHTML).toBe('<span a="1">x</span><pre xmlns="urn:x"></pre>\n\n<p>after</p>');
  });

  it("gives an <xmp> holding an element the element's text, never its markup with its attributes' line breaks", () => {
    const body = '<xmp><b title="&#10;&#10;">a</b></xmp><p>after</p>';
    expect(framed(body, false).querySelector("xmp")?.textContent).toMatch(/^<b title=/);
    expect(framed(body).querySelector("xmp")?.textContent).toBe("a");
  });

  it("shows a <plaintext> as the <pre> XHTML makes of it, and the rest of the section as markup", () => {
    const doc = framed('<plaintext class="p">a <b>b</b></plaintext><p>after</p>');
    expect(doc.body.innerHTML).toBe('<pre class="p">a <b>b</b></pre><p>after</p>');
  });

  it("keeps each node's place among its siblings, and empty XHTML elements and void ones as they were", () => {
    const doc = framed(
      '<p>one<?pi x?>two<!-- c -->three</p><p/><br/><svg xmlns="http://www.w3.org/2000/svg"><circle r="1"/></svg>',
    );
    const p = doc.body.firstElementChild!;
    expect(Array.from(p.childNodes).map((node) => node.nodeType)).toEqual([3, 8, 3, 8, 3]);
    expect(doc.body.innerHTML).toBe(
      '<p>one<!---->two<!-- c -->three</p><p></p><br><svg xmlns="http://www.w3.org/2000/svg"><circle r="1"></circle></svg>',
    );
  });
});

describe("keepLanguages", () => {
  const parsed = (html: string) => {
    const doc = new DOMParser().parseFromString(
      `<html ${XHTML} ${html}<head><title>t</title></head><body><p xml:lang="de" id="de">Silbentrennung</p>` +
        '<p id="plain">x</p><p xml:lang="fr" lang="en" id="both">y</p></body></html>',
      "application/xhtml+xml",
    );
    return doc;
  };
  const frameOf = (doc: Document) =>
    new DOMParser().parseFromString(new XMLSerializer().serializeToString(doc.documentElement), "text/html");

  it.each([
    // The root's own xml:lang becomes its lang; a root that names no language stays without one.
    ['xml:lang="he">', "he"],
    ['lang="ar">', "ar"],
    ['xml:lang="fr" lang="en">', "en"],
    [">", null],
  ])("a root written <html %s reads lang %s in its frame", (root, wanted) => {
    const doc = parsed(root);
    keepLanguages(doc);
    const frame = frameOf(doc);
    expect(frame.documentElement.getAttribute("lang")).toBe(wanted);
    expect(frame.getElementById("de")?.getAttribute("lang")).toBe("de");
    expect(frame.getElementById("plain")?.hasAttribute("lang")).toBe(false);
    expect(frame.getElementById("both")?.getAttribute("lang")).toBe("en");
  });

  it("leaves a document that names no language without one, whatever the package's language", () => {
    // epub.js's content hooks as the book holds them, with the package of a French book.
    const hooks: ((doc: Document) => unknown)[] = [];
    const book = {
      spine: { hooks: { content: { register: (hook: (doc: Document) => unknown) => hooks.push(hook) } } },
      packaging: { metadata: { language: "fr" } },
    };
    settleSectionsForFrames(book);
    const doc = parsed(">");
    for (const hook of hooks) hook(doc);
    const frame = frameOf(doc);
    expect(frame.documentElement.hasAttribute("lang")).toBe(false);
    expect(frame.getElementById("de")?.getAttribute("lang")).toBe("de");
  });
});

// (A direction the root names reaches the body only in a browser's layout: the end-to-end suite reads that case.)
describe("pageDirection", () => {
  it.each([
    ["<html><body><h1>3</h1><p>English words</p></body></html>", "ltr"],
    ["<html><body><p>123 שלום עולם</p></body></html>", "rtl"],
    ['<html><body dir="ltr"><p>مرحبا</p></body></html>', "ltr"],
    ["<html><body><p>2024 —</p></body></html>", undefined],
  ])("%s turns its pages %s", (markup, wanted) => {
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const doc = frame.contentDocument!;
    doc.open();
    doc.write(markup);
    doc.close();
    expect(pageDirection(doc)).toBe(wanted);
    frame.remove();
  });
});
