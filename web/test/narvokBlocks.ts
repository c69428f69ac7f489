import type { Block } from "narvok/renderer";

/** A plain engine paragraph: one unstyled run of `text`, no gaps around it. */
export const paragraphBlock = (id: string, text: string): Block => ({
  id,
  type: "paragraph",
  style: {},
  blockGapBefore: 0,
  blockGapAfter: 0,
  segments: [{ text, style: {}, source: {} }],
});
