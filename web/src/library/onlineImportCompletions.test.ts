import { describe, expect, it } from "vitest";
import {
  OnlineImportCompletions,
  onlineImportCompletionNotice,
  type OnlineImportTaskState,
} from "./onlineImportCompletions";

const tasks = (states: Record<string, string>): OnlineImportTaskState[] =>
  Object.entries(states).map(([taskId, state]) => ({ taskId, state }));
const ids = (list: readonly OnlineImportTaskState[]) => list.map((task) => task.taskId);

describe("online import completions", () => {
  it("reloads for each listing's completions and tells a batch once, when nothing of it is going", () => {
    const completions = new OnlineImportCompletions();
    // The first listing only notes what is done already.
    expect(completions.observe(tasks({ old: "COMPLETED", a: "DOWNLOADING", b: "PENDING", c: "PENDING" }))).toEqual({
      fresh: [],
      ended: [],
      failed: [],
    });
    const second = completions.observe(tasks({ old: "COMPLETED", a: "COMPLETED", b: "IMPORTING", c: "PENDING" }));
    expect(ids(second.fresh)).toEqual(["a"]);
    expect(second.ended).toEqual([]);
    const third = completions.observe(
      tasks({ old: "COMPLETED", a: "COMPLETED", b: "COMPLETED", c: "CANCEL_REQUESTED" }),
    );
    expect(ids(third.fresh)).toEqual(["b"]);
    expect(third.ended).toEqual([]);
    // The last one ends the batch (a task waiting for a decision is not going): one notice for both completions.
    const last = completions.observe(
      tasks({ old: "COMPLETED", a: "COMPLETED", b: "COMPLETED", c: "WAITING_CONFLICT" }),
    );
    expect(last.fresh).toEqual([]);
    expect(ids(last.ended)).toEqual(["a", "b"]);
    // A batch told is not told again; a failure that ends on its own is told on its own.
    expect(completions.observe(tasks({ a: "COMPLETED", b: "COMPLETED", c: "FAILED" }))).toEqual({
      fresh: [],
      ended: [],
      failed: [{ taskId: "c", state: "FAILED" }],
    });
    const alone = completions.observe(tasks({ a: "COMPLETED", b: "COMPLETED", d: "COMPLETED" }));
    expect(ids(alone.fresh)).toEqual(["d"]);
    expect(ids(alone.ended)).toEqual(["d"]);
  });

  it("counts a batch's failures in its one toast", () => {
    const completions = new OnlineImportCompletions();
    completions.observe(tasks({ a: "PENDING", b: "PENDING", c: "PENDING" }));
    expect(completions.observe(tasks({ a: "COMPLETED", b: "FAILED", c: "DOWNLOADING" })).ended).toEqual([]);
    const last = completions.observe(tasks({ a: "COMPLETED", b: "FAILED", c: "REJECTED" }));
    expect(ids(last.ended)).toEqual(["a"]);
    expect(ids(last.failed)).toEqual(["b", "c"]);
    const t = (key: string, values?: Record<string, unknown>) => `${key} ${JSON.stringify(values)}`;
    expect(onlineImportCompletionNotice(last.ended, t, last.failed)).toBe(
      'app.onlineImportsEndedWithFailures {"completed":1,"failed":2}',
    );
    expect(onlineImportCompletionNotice(last.ended, t)).toBe('app.onlineImportSCompleted {"length":1}');
  });
});
