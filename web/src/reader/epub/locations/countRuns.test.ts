// The worker's count in runs: a run ends once it has used its time, the next waits for the page's go, and every
// section's reply comes in order whatever side of a pause it falls on.
import { describe, expect, it } from "vitest";
import { countInRuns, type CountReply } from "./countRuns";

const xhtml = (text: string) =>
  new TextEncoder().encode(
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>` +
      `<body><p>${text}</p></body></html>`,
  );

/** Sections that each take `costs[i]` ms of the fake clock; the third's bytes are not a ZIP member's. */
function runOf(costs: number[], runMs: number) {
  let clock = 0;
  const sections = costs.map((_, index) => ({
    index,
    base: `/6/${(index + 1) * 2}`,
    method: index === 2 ? "\x08\x00" : "\x00\x00",
    bytes: index === 2 ? new Uint8Array([0xff, 0xff, 0xff]) : xhtml("word ".repeat(30)),
  }));
  const seen: (number | "ran" | "done")[] = [];
  const replies: CountReply[] = [];
  let resume: (() => void) | undefined;
  const done = countInRuns(
    { chars: 40, sections },
    (reply) => {
      replies.push(reply);
      if ("index" in reply) {
        seen.push(reply.index);
        clock += costs[reply.index]!;
      } else seen.push("ran" in reply ? "ran" : "done");
    },
    () => new Promise<void>((resolve) => (resume = resolve)),
    () => clock,
    runMs,
  );
  return { done, seen, replies, resume: () => resume?.() };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("countInRuns", () => {
  it.each([
    ["runs of several sections", [3, 3, 3, 3, 10, 1, 1], 8, [0, 1, 2, "ran", 3, 4, "ran", 5, 6, "done"]],
    ["a section longer than a run", [20, 20, 1], 8, [0, "ran", 1, "ran", 2, "done"]],
    ["one run for the whole count", [1, 1, 1], 8, [0, 1, 2, "done"]],
  ] as const)("%s", async (_name, costs, runMs, expected) => {
    const run = runOf([...costs], runMs);
    for (let pauses = 0; pauses < 10 && run.seen.at(-1) !== "done"; pauses++) {
      await tick();
      const before = run.seen.length;
      await tick();
      // Nothing more comes while the page has not answered.
      expect(run.seen.length).toBe(before);
      expect(run.seen.at(-1)).toBe("ran");
      run.resume();
      await tick();
    }
    await run.done;
    expect(run.seen).toEqual(expected);
  });

  it("gives each section's locations, and none for a member it cannot read", async () => {
    const run = runOf([1, 1, 1, 1], 100);
    await run.done;
    const sections = run.replies.filter((reply) => "index" in reply);
    expect(sections.map((reply) => reply.locations?.length ?? 0)).toEqual([4, 4, 0, 4]);
    expect(sections[2]).not.toHaveProperty("locations", expect.anything());
  });
});
