// The scrolled flow's margin on a stand-in for epub.js's continuous view manager (jsdom lays nothing out, so the
// manager's sizes are set by hand): a light neighbour joins the margin, a heavy one only once the screen reaches it.
import { describe, expect, it, vi } from "vitest";
import { boundManagerMargin, type MarginManager, type MarginSection } from "./scrollMargin";

interface Fake extends MarginManager {
  shown: number[];
  originalChecks: number;
}

/** A manager showing section `at` of `weights.length` sections ("heavy" or "light"), its content `content` px tall. */
function fakeManager(
  weights: readonly ("heavy" | "light")[],
  at: number,
  content: number,
  weighed: number[] = [],
): Fake {
  const section = (index: number): MarginSection => ({
    index,
    url: `/s${index}.xhtml`,
    prev: () => (index > 0 ? section(index - 1) : undefined),
    next: () => (index + 1 < weights.length ? section(index + 1) : undefined),
  });
  const view = (index: number) => ({ section: section(index), display: async () => undefined });
  const fake: Fake = {
    shown: [at],
    originalChecks: 0,
    settings: { offset: 1200, axis: "vertical" },
    views: {
      first: () => view(Math.min(...fake.shown)),
      last: () => view(Math.max(...fake.shown)),
    },
    container: {
      scrollHeight: content,
      clientHeight: 800,
      get scrollTop() {
        return fake.scrollTop;
      },
    } as unknown as HTMLElement,
    scrollTop: 0,
    _bounds: { height: 800 },
    request: undefined,
    q: { enqueue: async (task) => task() },
    check: async () => {
      fake.originalChecks++;
      return false;
    },
    display: async () => fake.check(),
    prev: () => fake.check(),
    append: (s) => {
      fake.shown.push(s.index);
      (fake.container as { scrollHeight: number }).scrollHeight += 100_000;
      return view(s.index);
    },
    prepend: (s) => {
      fake.shown.push(s.index);
      return view(s.index);
    },
    update: async () => undefined,
  };
  boundManagerMargin(fake, async (s) => {
    weighed.push(s.index);
    return weights[s.index] === "heavy";
  });
  return fake;
}

describe("the scrolled flow's margin", () => {
  it.each([
    ["a light section below joins the margin at open", ["light", "light"], 0, [0, 1]],
    ["a heavy section below waits at open", ["light", "heavy"], 0, [0]],
    ["a light section above joins the margin at open", ["light", "light"], 1, [1, 0]],
    ["a heavy section above waits at open", ["heavy", "light"], 1, [1]],
  ] as const)("%s", async (_what, weights, at, shown) => {
    // 1,500 px of content in a screen of 800: the end lies within the 1,200 px margin, not on screen.
    const manager = fakeManager(weights, at, 1500);
    await manager.display({});
    expect(manager.shown).toEqual(shown);
  });

  it("lays a heavy section below out once the screen reaches the content's end", async () => {
    const manager = fakeManager(["light", "heavy"], 0, 1500);
    await manager.display({});
    manager.scrollTop = 600;
    await manager.check();
    expect(manager.shown).toEqual([0]);
    manager.scrollTop = 700;
    await manager.check();
    expect(manager.shown).toEqual([0, 1]);
  });

  it("lays a heavy section above out when the reader turns up from the very top", async () => {
    const manager = fakeManager(["heavy", "light"], 1, 3000);
    await manager.display({});
    await manager.check();
    expect(manager.shown).toEqual([1]);
    await manager.prev();
    expect(manager.shown).toEqual([1, 0]);
  });

  it("weighs a neighbour only once the screen comes within the margin of its edge", async () => {
    const weighed: number[] = [];
    // A long middle section, opened 3,000 px down: neither edge lies within 1,200 px of the screen.
    const manager = fakeManager(["light", "light", "light"], 1, 10_000, weighed);
    manager.scrollTop = 3000;
    await manager.check();
    expect(weighed).toEqual([]);
    manager.scrollTop = 8500;
    await manager.check();
    expect(weighed).toEqual([2]);
    expect(manager.shown).toEqual([1, 2]);
  });

  it.each(["light", "heavy"] as const)(
    "takes a %s section below once the section shown shrinks to leave its end on screen",
    async (weight) => {
      // Measured at its first height, before its styles came in, a short section stood far taller than the screen.
      const manager = fakeManager(["light", weight], 0, 6000);
      await manager.display({});
      expect(manager.shown).toEqual([0]);
      (manager.container as { scrollHeight: number }).scrollHeight = 300;
      manager.afterResized!({}, { heightDelta: 300 - 6000 });
      await vi.waitFor(() => expect(manager.shown).toEqual([0, 1]), { timeout: 10_000 });
    },
  );

  it("leaves the check of any other axis to epub.js", async () => {
    const manager = fakeManager(["light", "heavy"], 0, 1500);
    manager.settings.axis = "horizontal";
    await manager.check();
    expect(manager.originalChecks).toBe(1);
  });
});
