import { describe, expect, it } from "vitest";
import { applyTheme, preferencesStylesheet, withoutReadingSerifFaces } from "./styles";
import { DEFAULT_EBOOK_PREFERENCES } from "../../../preferences/readerPreferences";

const prefs = { ...DEFAULT_EBOOK_PREFERENCES, textStrip: false };
const withoutFaces = (css: string) => css.replace(/@font-face \{[^}]*\}/g, "");

describe("applyTheme", () => {
  it("colours text, links and backgrounds, and leaves images and SVG alone", () => {
    const doc = new DOMParser().parseFromString(
      '<html><body><p style="color:#000">a <a href="#x"><span>link</span></a></p><svg><text>s</text></svg><img src="x.png"/></body></html>',
      "text/html",
    );
    applyTheme(doc, "dark");
    const p = doc.querySelector("p")!;
    expect(p.style.getPropertyValue("color")).toMatch(/#d9ddd9|rgb\(217, 221, 217\)/i);
    expect(p.style.getPropertyPriority("color")).toBe("important");
    expect(p.style.getPropertyValue("background-color")).toBe("transparent");
    expect(doc.querySelector("span")!.style.getPropertyValue("color")).toMatch(/#8bd4bc|rgb\(139, 212, 188\)/i);
    expect(doc.body.style.getPropertyValue("background-color")).toMatch(/#202321|rgb\(32, 35, 33\)/i);
    expect(doc.querySelector("img")!.getAttribute("style")).toBeNull();
  });

  it("colours a nest hundreds deep as a shallow one: a link's text far inside it, nothing inside its drawing", () => {
    const deep = (inner: string) => "<div>".repeat(300) + inner + "</div>".repeat(300);
    const doc = new DOMParser().parseFromString(
      `<html><body>${deep('<a href="#x">' + deep('<span id="in">link</span>') + "</a>")}` +
        `<p id="after">text</p><svg><g>${deep("")}</g></svg></body></html>`,
      "text/html",
    );
    applyTheme(doc, "dark");
    expect(doc.getElementById("in")!.style.getPropertyValue("color")).toMatch(/#8bd4bc|rgb\(139, 212, 188\)/i);
    expect(doc.getElementById("after")!.style.getPropertyValue("color")).toMatch(/#d9ddd9|rgb\(217, 221, 217\)/i);
    expect(doc.querySelectorAll("svg [style]")).toHaveLength(0);
  });
});

describe("applyTheme on a vertical section", () => {
  it("colours it from a style sheet and leaves its elements without a style attribute", () => {
    // A frame's document, as a section's is: its writing mode comes from its own sheet.
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const doc = frame.contentDocument!;
    doc.open();
    doc.write(
      '<html><head><style>html { writing-mode: vertical-rl; }</style></head><body><p>縦 <a href="#x">link</a></p></body></html>',
    );
    doc.close();
    applyTheme(doc, "dark");
    applyTheme(doc, "sepia");
    expect(doc.querySelector("p")!.hasAttribute("style")).toBe(false);
    const sheets = doc.querySelectorAll("style[data-brelm-theme]");
    expect(sheets).toHaveLength(1);
    expect(sheets[0]!.textContent).toContain("body a, body a :not(");
    expect(sheets[0]!.textContent).not.toContain("#202321");
    frame.remove();
  });
});

describe("preferencesStylesheet", () => {
  it("adds the text strip's block rules only in the strip: inherited sizes, any break, no pictures", () => {
    const strip = withoutFaces(preferencesStylesheet({ prefs: { ...prefs, textStrip: true }, fixedLayout: false }));
    const blocks = /h1, h2, h3, h4, p, div \{([^}]*)\}/.exec(strip)?.[1] ?? "";
    for (const declaration of [
      "margin-block: 0",
      "font-size: inherit",
      "line-height: inherit",
      "break-before: auto",
      "break-after: auto",
      "break-inside: auto",
    ])
      expect(blocks).toContain(`${declaration} !important`);
    expect(strip).toMatch(/img, svg, video \{ display: none !important; \}/);
    const normal = withoutFaces(preferencesStylesheet({ prefs, fixedLayout: false }));
    expect(normal).not.toMatch(/img, svg, video \{ display: none/);
    expect(normal).not.toContain("line-height: inherit");
  });

  it("sets the typography with !important on every declaration", () => {
    const css = preferencesStylesheet({ prefs: { ...prefs, fontSize: 22, flow: "paginated" }, fixedLayout: false });
    expect(css).toContain("font-size: 22px !important");
    expect(css).toContain("break-before: column !important");
    const rules = withoutFaces(css);
    for (const declaration of rules.match(/[a-z-]+: [^;{}]+;/g) ?? []) expect(declaration).toContain("!important");
  });

  it("gives the body's blocks room for their glyphs' ink past a column's edge only where there are columns", () => {
    const allowance = /body > \* \{ outline: min\(0\.25em, 12px\) solid transparent !important; \}/;
    const sheet = (flow: "paginated" | "scrolled", fixedLayout: boolean) =>
      preferencesStylesheet({ prefs: { ...prefs, flow }, fixedLayout });
    expect(sheet("paginated", false)).toMatch(allowance);
    expect(sheet("scrolled", false)).not.toMatch(allowance);
    expect(sheet("paginated", true)).not.toMatch(allowance);
  });

  it("opens with the two faces of the reading serif, without !important in their descriptors", () => {
    const faces = preferencesStylesheet({ prefs, fixedLayout: false }).match(/@font-face \{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(2);
    expect(faces.map((face) => /font-weight: (\d+)/.exec(face)?.[1])).toEqual(["400", "600"]);
    for (const face of faces) {
      expect(face).toContain('font-family: "Brelm Serif SC"');
      expect(face).toContain("font-display: swap");
      // Kana included: a vertical page's kana stand upright in the face that has their vertical forms.
      expect(face).toContain("unicode-range: U+2E80-2FDF, U+3000-303F, U+3040-30FF, U+31C0-31FF");
      expect(face).toMatch(/url\("[a-z]+:\/\/[^"]+\.woff2"\)/);
      expect(face).not.toContain("!important");
    }
  });

  it("leaves out only the serif's faces for a document given them from bytes", () => {
    for (const fixedLayout of [false, true]) {
      const css = preferencesStylesheet({ prefs, fixedLayout });
      const rest = withoutReadingSerifFaces(css);
      expect(rest).not.toContain("@font-face");
      expect(rest).toBe(withoutFaces(css).replace(/^\n+/, ""));
    }
  });

  it("keeps the fonts and colours of a fixed-layout book and centres the column only in scrolled flow", () => {
    const fixed = withoutFaces(preferencesStylesheet({ prefs: { ...prefs, theme: "dark" }, fixedLayout: true }));
    expect(fixed).not.toContain("font-family");
    expect(fixed).not.toContain("font-size");
    expect(fixed).not.toMatch(/color|background/);
    const scrolled = preferencesStylesheet({
      prefs: { ...prefs, flow: "scrolled", contentWidth: 900 },
      fixedLayout: false,
    });
    expect(scrolled).toContain("width: min(calc(100% - 32px), 900px) !important");
    expect(scrolled).toContain("padding: 70px 48px 118px !important");
  });
});

describe("applyTheme on a style attribute of the book's", () => {
  it("keeps the book's declarations, the engine's unknown ones among them, and replaces an earlier theme", () => {
    const doc = new DOMParser().parseFromString(
      '<html><body><p style="-epub-hyphens: auto; hyphens: auto; text-align-last: right">a</p><p>b</p></body></html>',
      "text/html",
    );
    applyTheme(doc, "dark");
    applyTheme(doc, "sepia");
    const [own, plain] = Array.from(doc.querySelectorAll("p"));
    const written = own!.getAttribute("style")!;
    expect(written.startsWith("-epub-hyphens: auto; hyphens: auto; text-align-last: right;")).toBe(true);
    expect(written.match(/!important/g)).toHaveLength(3); // one theme: its three colours
    expect(own!.style.getPropertyPriority("color")).toBe("important");
    expect(plain!.getAttribute("style")).toMatch(/^color: \S+ !important; -webkit-text-fill-color/);
  });
});
