// A section document made fit for the trip into its frame. epub.js serialises the parsed section as XML and the
// frame parses that text again as HTML, where some XML forms read as something else: a CDATA section or a
// processing instruction ends at the first ">" it holds, and so does a comment whose text starts with ">" ("<!-->"),
// so the markup it carried as text ("<pre>") opens elements the section's count never saw; and an empty element
// outside the XHTML namespace is written "<pre/>", which HTML opens to the end of the body. Each is turned into what
// the XML parser made of it as the section loads, so the frame's document is the one that was counted and prepared.
// Nodes keep their places among their siblings (an instruction becomes an empty comment, as HTML made of it before),
// so the positions counted on the section's text still name the same text in the frame. Elements whose content HTML
// reads as raw text (an <xmp>, a <textarea>) hold only the text of what they held, as XHTML shows it, rather than
// markup that comes out as text with its attributes and all; and a <plaintext>, which HTML never leaves (the rest of
// the section would show as markup), becomes the <pre> XHTML lays it out as. An element of another namespace that
// HTML would take for one of those by its name ("<plaintext xmlns="urn:x">" among XHTML elements) becomes the
// inline box XHTML lays it out as, a <span>. And HTML knows no xml:lang: an element's language, which hyphenation,
// :lang() rules, quotes and line breaking follow, is copied to lang where it has none. A document that names no
// language is left without one: the package's dc:language says what the publication is in, not what each of its
// documents is, and an English chapter of a French book given "fr" would draw French quotes and break French words.

const XHTML_NS = "http://www.w3.org/1999/xhtml";

// The elements HTML parsing never gives content: written "<br/>", they open nothing there either.
const VOID_ELEMENTS = new Set(
  "area base br col embed hr img input keygen link meta param source track wbr basefont bgsound frame".split(" "),
);

/**
 * Turns the nodes of `doc` that its HTML re-parse would read otherwise into what they are (see the file's opening
 * note): CDATA sections into text, processing instructions into empty comments, a comment starting with ">" or "->"
 * given a space before it, and an empty element outside the XHTML namespace (other than a void one) an empty text,
 * so that it is written with its end tag.
 */
export function settleForHtmlParse(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  const settled: Node[] = [];
  // SHOW_ALL: CDATA sections and processing instructions have no filter of their own in every engine.
  const walker = doc.createTreeWalker(root, 0xffffffff);
  for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
    const type = node.nodeType;
    if (type === CDATA_SECTION_NODE || type === PROCESSING_INSTRUCTION_NODE) settled.push(node);
    else if (type === COMMENT_NODE && /^-?>/.test((node as CharacterData).data)) settled.push(node);
    else if (type === ELEMENT_NODE && !node.firstChild && writtenSelfClosed(node as Element)) settled.push(node);
    else if (type === ELEMENT_NODE && (readRaw(node as Element) || takenForRaw(node as Element))) settled.push(node);
  }
  for (const node of settled) {
    const parent = node.parentNode;
    if (node.nodeType === CDATA_SECTION_NODE)
      parent?.replaceChild(doc.createTextNode((node as CharacterData).data), node);
    else if (node.nodeType === PROCESSING_INSTRUCTION_NODE) parent?.replaceChild(doc.createComment(""), node);
    else if (node.nodeType === COMMENT_NODE) (node as CharacterData).data = ` ${(node as CharacterData).data}`;
    else if (!node.firstChild) node.appendChild(doc.createTextNode(""));
    else settleRawText(doc, node as Element);
  }
}

// XHTML elements whose content HTML reads as raw text, or all the rest of the document as text (<plaintext>).
const RAW_TEXT = new Set(["xmp", "textarea", "title", "style", "script", "iframe", "noembed", "noframes"]);

/** Whether an element's content would reach HTML as markup it reads as text: raw text holding elements. */
const readRaw = (element: Element) =>
  element.namespaceURI === XHTML_NS &&
  (element.localName === "plaintext" || (RAW_TEXT.has(element.localName) && element.firstElementChild !== null));

/** Whether an element outside XHTML would be read by HTML, among HTML's elements, as one of the elements above. */
const takenForRaw = (element: Element) =>
  element.namespaceURI !== XHTML_NS &&
  element.prefix === null &&
  element.parentElement?.namespaceURI === XHTML_NS &&
  (element.localName === "plaintext" || RAW_TEXT.has(element.localName));

function settleRawText(doc: Document, element: Element): void {
  if (element.localName === "plaintext" || element.namespaceURI !== XHTML_NS) {
    const pre = doc.createElementNS(XHTML_NS, element.namespaceURI === XHTML_NS ? "pre" : "span");
    for (const attribute of Array.from(element.attributes))
      pre.setAttributeNS(attribute.namespaceURI, attribute.name, attribute.value);
    pre.append(...Array.from(element.childNodes));
    element.replaceWith(pre);
    return;
  }
  element.textContent = element.textContent;
}

const ELEMENT_NODE = 1;
const CDATA_SECTION_NODE = 4;
const PROCESSING_INSTRUCTION_NODE = 7;
const COMMENT_NODE = 8;

// An XHTML element is written with its end tag unless it is void; one of another namespace closes itself.
const writtenSelfClosed = (element: Element) =>
  element.namespaceURI !== XHTML_NS && !VOID_ELEMENTS.has(element.localName);

const XML_NS = "http://www.w3.org/XML/1998/namespace";

/** Gives each element of `doc` with an xml:lang and no lang that language as lang (see the file's opening note). */
export function keepLanguages(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  for (const element of [root, ...Array.from(root.getElementsByTagName("*"))]) {
    const language = element.getAttributeNS(XML_NS, "lang");
    if (language !== null && !element.hasAttribute("lang")) element.setAttribute("lang", language);
  }
}

interface SectionHooks {
  spine: { hooks: { content: { register: (hook: (doc: Document) => unknown) => void } } };
}

/** Settles every section document of the book as it loads, for its frame (see the file's opening note). */
export function settleSectionsForFrames(book: unknown): void {
  const hooks = book as SectionHooks;
  hooks.spine.hooks.content.register((doc) => {
    settleForHtmlParse(doc);
    keepLanguages(doc);
  });
}
