// The library page's view state per kind and shelf selection, kept in this window's memory only: it survives
// leaving and re-entering the page, never a reload.
import type { SortDirection, SortField } from "./libraryView";

export interface LibraryViewState {
  query: string;
  sortField: SortField;
  sortDirection: SortDirection;
  view: "grid" | "list";
  scrollTop: number;
  anchorId?: string;
  anchorOffset?: number;
}

export const DEFAULT_VIEW_STATE: LibraryViewState = Object.freeze({
  query: "",
  sortField: "recent",
  sortDirection: "desc",
  view: "grid",
  scrollTop: 0,
});

/** The direction each sort key starts in when chosen: the newest first, names from A. */
const NATURAL_DIRECTION: Record<SortField, SortDirection> = { recent: "desc", name: "asc" };

/** The sort fields of the view after choosing `field`: another key starts in its own direction, the same key keeps
 *  the one the reader set. */
export function chooseSortField(
  state: Pick<LibraryViewState, "sortField" | "sortDirection">,
  field: SortField,
): Pick<LibraryViewState, "sortField" | "sortDirection"> {
  if (state.sortField === field) return { sortField: field, sortDirection: state.sortDirection };
  return { sortField: field, sortDirection: NATURAL_DIRECTION[field] };
}

const states = new Map<string, LibraryViewState>();

export function viewStateKey(kind: string, shelf: string): string {
  return `${kind}:${shelf}`;
}

export function readViewState(key: string): LibraryViewState {
  return { ...(states.get(key) ?? DEFAULT_VIEW_STATE) };
}

export function writeViewState(key: string, state: LibraryViewState): void {
  states.set(key, { ...state });
}

/** For tests: a fresh window. */
export function clearViewStates(): void {
  states.clear();
}
