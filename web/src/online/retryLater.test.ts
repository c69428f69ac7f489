// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import { describeSourceError, localTimeText, retryTimeOf } from "./retryLater";

describe("a busy server's refusal", () => {
  const english = (key: string, values?: Record<string, string | number>) => translate(key, values, "en-US");
  const at = "2100-12-31T23:59:59+00:00";

  it("names the time it asks for, from the host's text or from a task's row", () => {
    const time = localTimeText(new Date(at), "en-US");
    const said = `The source's server is busy and asks to be tried again later. It asks to be tried again after ${time}.`;
    expect(describeSourceError(new Error(`ONLINE_SOURCE_RETRY_LATER: ${at}`), english, undefined, "en-US")).toBe(said);
    expect(describeSourceError({ errorKey: "ONLINE_SOURCE_RETRY_LATER" }, english, at, "en-US")).toBe(said);
  });

  it.each<[string, unknown, unknown]>([
    ["no time at all", { errorKey: "ONLINE_SOURCE_RETRY_LATER" }, undefined],
    ["a time that is not one", "ONLINE_SOURCE_RETRY_LATER: soon", undefined],
    ["another key beside a time", { errorKey: "ONLINE_SOURCE_SERVER_FAILED" }, at],
  ])("adds nothing for %s", (_name, error, retryAfter) => {
    expect(retryTimeOf(error, retryAfter)).toBeNull();
    expect(describeSourceError(error, english, retryAfter, "en-US")).not.toContain("after");
  });

  it("leaves out the date of a time today", () => {
    const now = new Date(2026, 11, 25, 9, 0);
    expect(localTimeText(new Date(2026, 11, 25, 10, 30), "en-US", now)).toBe("10:30 AM");
    expect(localTimeText(new Date(2026, 11, 26, 10, 30), "en-US", now)).toContain("2026");
  });
});
