// A library that a first sync filled with a hundred thousand shelves: the window comes up and answers within a
// bound, the rail and the shelf menus hold only the rows near their visible part, and the rail scrolls through all.
import { act } from "react";
import { beforeAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { removeFakeHost } from "../../test/fakeHost";
import { type Mounted, click, mount, settle } from "../../test/renderComponent";
import { installTableHost, signedIn, status } from "../account/accountTestSupport";
import { LibraryWindow } from "../app/LibraryWindow";
import type { Shelf } from "../services/readerApi";
import { RAIL_SHELF_ROW_HEIGHT } from "./AppRail";
import { clearViewStates } from "./viewState";
import { loadLibraryPages } from "../app/libraryPages";

const SHELF_COUNT = 100_000;
// The bound a loaded two-core machine meets for one answer of the window; not a speed aim. Work in proportion to the
// shelves (a row drawn for each, a look-up per shelf per shelf) takes tens of seconds here; the 50 pages of the
// listing taken as they come take a few tenths of a second alone, and were seen past 1 s beside the other test files
// on two busy cores.
const ANSWER_BOUND_MS = 3_000;

function manyShelves(): Shelf[] {
  const shelves: Shelf[] = [];
  for (let i = 0; i < SHELF_COUNT; i += 1) {
    shelves.push({
      id: `s${i}`,
      name: `Shelf ${i}`,
      color: "default",
      icon: "folder",
      publicationType: "ebook",
      createdAt: "2026-01-01T00:00:00Z",
      updatedAt: "2026-01-01T00:00:00Z",
    } as Shelf);
  }
  return shelves;
}

let view: Mounted | undefined;
let deliverShelves: (() => void) | undefined;

beforeEach(() => {
  clearViewStates();
  const shelves = manyShelves();
  installTableHost({
    list_publications: () => [],
    // The first sync's shelves arrive while the window is up, as after a confirmed first sync, a page at a time.
    list_shelves: (args) => {
      const { offset, limit } = args as { offset: number; limit: number };
      const page = shelves.slice(offset, offset + limit);
      if (deliverShelves) return page;
      return new Promise((resolve) => (deliverShelves = () => resolve(page)));
    },
    list_open_publication_ids: () => [],
    take_resource_cleanup_notice: () => 0,
    get_local_reader_account: () => signedIn({ offline: true }),
    get_reader_account: () => signedIn(),
    get_reader_sync_status: () => status(),
    trigger_reader_sync: () => null,
    current_reader_publication_id: () => null,
  });
});

afterEach(async () => {
  await view?.unmount();
  view = undefined;
  deliverShelves = undefined;
  removeFakeHost();
  document.body.innerHTML = "";
});

const railRows = () => document.querySelectorAll(".app-rail [data-shelf-id]");

// The pages behind the rail load as code of their own: fetched once up front, a click shows them at once.
beforeAll(() => loadLibraryPages());

describe("a library of a hundred thousand shelves", () => {
  it("takes them within the bound, drawing only the rail rows near the visible part, and answers after", async () => {
    view = await mount(<LibraryWindow />);
    await settle();
    expect(deliverShelves).toBeDefined();
    const delivered = performance.now();
    await act(async () => deliverShelves?.());
    await settle();
    expect(performance.now() - delivered).toBeLessThan(ANSWER_BOUND_MS);
    expect(railRows().length).toBeGreaterThan(0);
    expect(railRows().length).toBeLessThan(60);

    // Scrolled to the end, the last shelves are drawn, and still only a few.
    const list = document.querySelector<HTMLElement>(".rail-shelf-list")!;
    await act(async () => {
      list.scrollTop = SHELF_COUNT * RAIL_SHELF_ROW_HEIGHT - 400;
      list.dispatchEvent(new Event("scroll"));
    });
    expect(document.querySelector(`[data-shelf-id="s${SHELF_COUNT - 1}"]`)).not.toBeNull();
    expect(railRows().length).toBeLessThan(60);

    // Choosing a shelf, then the other library, each answers within the bound.
    for (const target of [
      () => document.querySelector<HTMLElement>(`[data-shelf-id="s${SHELF_COUNT - 1}"] .rail-shelf-choose`),
      () =>
        [...document.querySelectorAll<HTMLElement>(".app-rail button")].find((b) => b.textContent?.includes("漫画")),
    ]) {
      const pressed = performance.now();
      await click(target() ?? null);
      expect(performance.now() - pressed).toBeLessThan(ANSWER_BOUND_MS);
    }
  });
});
