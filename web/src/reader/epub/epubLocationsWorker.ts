// The page count's reads in a worker of their own, so that the garbage of a whole book's reads lives and is
// collected in this worker's heap, never the page's. In: {chars, sections} (the members' bytes transferred). Out,
// in the sections' order: {index, locations} for a section counted here, {index} for one the page must read
// itself, then {done: true}.
import { countSection, type CountedSectionInput } from "./sectionLocations";

export interface CountRequest {
  chars: number;
  sections: CountedSectionInput[];
}

export type CountReply = { index: number; locations?: string[] } | { done: true };

const reply = self as unknown as Worker;

self.onmessage = (event: MessageEvent<CountRequest>) => {
  const { chars, sections } = event.data;
  for (const section of sections) {
    let locations: string[] | undefined;
    try {
      locations = countSection(section, chars);
    } catch {
      locations = undefined;
    }
    reply.postMessage({ index: section.index, locations } satisfies CountReply);
  }
  reply.postMessage({ done: true } satisfies CountReply);
};
