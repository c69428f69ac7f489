// Named points on the page's performance timeline for the profiler and the page benchmark: the listing asked
// for, answered and turned into items, and the library's first cards painted. Marking never fails the caller.
export const LIST_CALL_MARK = "brelm-list-call";
export const LIST_ANSWER_MARK = "brelm-list-answer";
export const LIST_PARSED_MARK = "brelm-list-parsed";
export const CARDS_PAINTED_MARK = "brelm-library-cards-painted";

export function timingMark(name: string): void {
  try {
    performance.mark(name);
  } catch {
    // A page without the timing interface has nothing to record.
  }
}
