// Recognising noterefs and footnotes in section markup. Footnote bodies leave the flow (the reader shows them in
// a pop-up from the noteref); elements that merely look like notes are only marked, so their text stays readable.
import { isElementNode, isTextNode } from "./markup";
import type { MarkupElement, MarkupNode } from "./model";

export const ROLE_ATTRIBUTE = "data-narvok-role";

const NOTE_ID = /^(m|fn|footnote|note|endnote|en)[-_]?\d{1,4}$/i;
const BARE_NUMBER = /^[\s\u00a0]*(?:\d{1,4}|\[\d{1,4}\]|［\d{1,4}］|\(\d{1,4}\)|（\d{1,4}）)[\s\u00a0]*$/;
const LEADING_BRACKET_NUMBER = /^[\s\u00a0]*(?:\[\d{1,4}\]|［\d{1,4}］)/;

const BODY_WORDS = ["footnote", "endnote", "rearnote", "duokan-footnote-content"];
const NOTEREF_WORDS = ["noteref", "doc-noteref", "footnote-ref", "epub-footnote", "epub-footnote1"];
const FOOTNOTE_WORDS = ["footnote", "doc-footnote", "endnote", "doc-endnote", "rearnote", "duokan-footnote-content"];
const NOTEREF_IMAGE_WORDS = ["epub-footnote", "epub-footnote1", "noteref", "footnote-ref"];

function wordsOf(element: MarkupElement, names: readonly string[]): string[] {
  const words: string[] = [];
  for (const name of names) {
    const value = element.attrs?.[name];
    if (value) words.push(...value.toLowerCase().split(/\s+/).filter(Boolean));
  }
  return words;
}

export function roleWords(element: MarkupElement): string[] {
  return wordsOf(element, ["epub:type", "type", "role", "rel", "class"]);
}

const hasAny = (words: readonly string[], wanted: readonly string[]) => wanted.some((w) => words.includes(w));

export function elementText(nodes: readonly MarkupNode[]): string {
  let text = "";
  for (const node of nodes) {
    if (isTextNode(node)) text += node.text;
    else if (isElementNode(node)) text += elementText(node.children);
  }
  return text;
}

/** The first descendant "a" element that carries an id or a name. */
export function firstDescendantAnchor(element: MarkupElement): MarkupElement | undefined {
  for (const child of element.children) {
    if (!isElementNode(child)) continue;
    if (child.type.toLowerCase() === "a" && (child.attrs?.["id"] || child.attrs?.["name"])) return child;
    const found = firstDescendantAnchor(child);
    if (found) return found;
  }
  return undefined;
}

export function isFootnoteBody(element: MarkupElement): boolean {
  return hasAny(wordsOf(element, ["epub:type", "type", "role", "class"]), BODY_WORDS);
}

export function isNoteref(element: MarkupElement): boolean {
  if (hasAny(roleWords(element), NOTEREF_WORDS)) return true;
  const tag = element.type.toLowerCase();
  if (tag !== "a" && tag !== "anchor") return false;
  const href = element.attrs?.["href"] ?? element.attrs?.["xlink:href"] ?? "";
  const hash = href.lastIndexOf("#");
  if (hash < 0) return false;
  return NOTE_ID.test(href.slice(hash + 1).trim()) && BARE_NUMBER.test(elementText(element.children));
}

export function isFootnote(element: MarkupElement): boolean {
  const words = roleWords(element);
  if (hasAny(words, FOOTNOTE_WORDS)) return true;
  if (!words.includes("note")) return false;
  const anchor = firstDescendantAnchor(element);
  const id = element.attrs?.["id"] ?? element.attrs?.["name"] ?? anchor?.attrs?.["id"] ?? anchor?.attrs?.["name"];
  return (!!id && NOTE_ID.test(id)) || LEADING_BRACKET_NUMBER.test(elementText(element.children));
}

/** The role mark an element carries in its block or segment attributes, if any. */
export function noteRoleOf(element: MarkupElement): "noteref" | "footnote" | undefined {
  if (isNoteref(element)) return "noteref";
  if (isFootnote(element)) return "footnote";
  return undefined;
}

export function isNoterefImage(element: MarkupElement): boolean {
  return hasAny(roleWords(element), NOTEREF_IMAGE_WORDS);
}
