// The reading serif declared in the reader window's own document, once, with both weights and the absolute URLs
// that a section frame with a base URL of its own also resolves.
import { describe, expect, it } from "vitest";
import { READING_SERIF_FAMILY, registerReadingSerif } from "./readingFont";

describe("registerReadingSerif", () => {
  it("declares the two faces once in the document's head", () => {
    const doc = document.implementation.createHTMLDocument("r");
    registerReadingSerif(doc);
    registerReadingSerif(doc);
    const sheets = doc.head.querySelectorAll("style");
    expect(sheets).toHaveLength(1);
    const faces = sheets[0]!.textContent!.match(/@font-face \{[^}]*\}/g) ?? [];
    expect(
      faces.map((face) => [face.includes(`"${READING_SERIF_FAMILY}"`), /font-weight: (\d+)/.exec(face)?.[1]]),
    ).toEqual([
      [true, "400"],
      [true, "600"],
    ]);
    expect(faces.every((face) => /src: url\("[a-z]+:\/\//.test(face))).toBe(true);
  });
});
