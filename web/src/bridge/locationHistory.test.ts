// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearLocationHistory,
  getLocationHistoryState,
  getLocationHistoryVersion,
  markLocationJump,
  navigateLocationHistory,
  noteReaderOpenLocation,
  peekLocationHistory,
  setCurrentLocation,
  subscribeLocationHistory,
} from "./locationHistory";

const P = "pub-1";

beforeEach(() => clearLocationHistory());

describe("location history", () => {
  it("adds the current locator once per jump, empties forward and keeps the newest 30", async () => {
    setCurrentLocation(P, "L0");
    markLocationJump(P);
    markLocationJump(P);
    expect(peekLocationHistory(P)?.back).toEqual(["L0"]);

    setCurrentLocation(P, "L1");
    await navigateLocationHistory(P, "back", async () => undefined);
    expect(peekLocationHistory(P)?.forward).toEqual(["L1"]);
    markLocationJump(P);
    expect(peekLocationHistory(P)?.forward).toEqual([]);

    clearLocationHistory(P);
    for (let i = 1; i <= 31; i += 1) {
      setCurrentLocation(P, `L${i}`);
      markLocationJump(P);
    }
    const back = peekLocationHistory(P)?.back ?? [];
    expect(back).toHaveLength(30);
    expect(back[0]).toBe("L2");
    expect(back[29]).toBe("L31");
  });

  it("does nothing without a current locator or with an empty list, and never calls replay then", async () => {
    const replay = vi.fn(async () => undefined);
    markLocationJump(P);
    expect(getLocationHistoryState(P)).toEqual({ back: false, forward: false });
    await navigateLocationHistory(P, "back", replay);
    await navigateLocationHistory(P, "forward", replay);
    expect(replay).not.toHaveBeenCalled();
  });

  it("moves between the lists, marks the replay and skips the back entry for the navigation's own open", async () => {
    setCurrentLocation(P, "A");
    markLocationJump(P);
    setCurrentLocation(P, "B");
    const replayed: string[] = [];
    await navigateLocationHistory(P, "back", async (locator) => {
      replayed.push(locator);
    });
    expect(replayed).toEqual(["A"]);
    expect(peekLocationHistory(P)).toMatchObject({ back: [], forward: ["B"], replay: "A" });

    noteReaderOpenLocation(P, "A");
    expect(peekLocationHistory(P)).toMatchObject({ back: [], forward: ["B"], replay: undefined });

    setCurrentLocation(P, "A");
    noteReaderOpenLocation(P, "C");
    expect(peekLocationHistory(P)).toMatchObject({ back: ["A"], forward: [] });
  });

  it("restores both lists and the replay marker exactly when replay fails", async () => {
    setCurrentLocation(P, "A");
    markLocationJump(P);
    setCurrentLocation(P, "B");
    markLocationJump(P);
    setCurrentLocation(P, "C");
    await navigateLocationHistory(P, "back", async () => undefined);
    const before = peekLocationHistory(P);
    expect(before).toMatchObject({ back: ["A"], forward: ["C"], replay: "B" });

    const versions: number[] = [];
    const unsubscribe = subscribeLocationHistory(() => versions.push(getLocationHistoryVersion()));
    await expect(
      navigateLocationHistory(P, "forward", async () => {
        throw new Error("upgrade.jump.failed");
      }),
    ).rejects.toThrow("upgrade.jump.failed");
    unsubscribe();
    expect(peekLocationHistory(P)).toEqual(before);
    expect(versions).toHaveLength(2);
    expect(versions[1]).toBe(versions[0] + 1);
  });

  it("clears one publication or all and notifies", () => {
    setCurrentLocation("a", "1");
    markLocationJump("a");
    setCurrentLocation("b", "2");
    markLocationJump("b");
    const version = getLocationHistoryVersion();
    clearLocationHistory("a");
    expect(getLocationHistoryState("a").back).toBe(false);
    expect(getLocationHistoryState("b").back).toBe(true);
    clearLocationHistory();
    expect(getLocationHistoryState("b").back).toBe(false);
    expect(getLocationHistoryVersion()).toBe(version + 2);
  });
});
