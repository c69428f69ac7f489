// What the engine lets one archive member, one markup document and one section grow to. Book files come from
// outside and lie: these bounds are checked on what is actually inflated, decoded or extracted, never on the sizes a
// header declares, so that one hostile book cannot take the web view's memory with it.

/** Largest inflated ZIP member in bytes (images, fonts, style sheets, section documents). */
export const DEFAULT_MAX_MEMBER_BYTES = 256 * 1024 * 1024;

/** Largest FictionBook document (the whole book, embedded images included) in bytes: it is parsed in one piece. */
export const MAX_FB2_DOCUMENT_BYTES = 32 * 1024 * 1024;

/** Largest markup of one section handed to a parser or renderer, in bytes (or UTF-16 code units of its text). */
export const MAX_SECTION_MARKUP_BYTES = 16 * 1024 * 1024;

/** Most text one section may hand to layout, in UTF-16 code units: about 2,000 screens of CJK text. */
export const MAX_SECTION_TEXT_CHARS = 4 * 1024 * 1024;

/** Most blocks one section may hand to layout (nested blocks counted). */
export const MAX_SECTION_BLOCKS = 100_000;
