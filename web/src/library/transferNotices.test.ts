// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import type { ReaderTransferTaskDto } from "../services/readerApi";
import { TRANSFER_FAILURE_TOAST_MS, type TransferEnd, TransferWatch, transferEndNotice } from "./transferNotices";

const end = (direction: TransferEnd["direction"], state: string, errorKey: string | null = null) => ({
  cloudPublicationId: "c1",
  direction,
  state,
  errorKey,
});
const inEnglish = (key: string, values?: Record<string, unknown>) => translate(key, values, "en-US");
const inChinese = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

function task(taskId: string, state: string, errorKey: string | null = null): ReaderTransferTaskDto {
  return {
    taskId,
    cloudPublicationId: `cloud-${taskId}`,
    direction: "DOWNLOAD",
    state,
    bytesTotal: 10,
    bytesCompleted: 0,
    errorKey,
    updatedAt: "2026-01-01T00:00:00Z",
  };
}

describe("the notice of an ended transfer", () => {
  it.each([
    [end("UPLOAD", "COMPLETED"), { message: "《雪国》上传成功" }],
    [end("DOWNLOAD", "CANCELLED"), { message: "《雪国》下载已取消", tone: "info" }],
    [
      end("DOWNLOAD", "ERROR", "NETWORK_ERROR"),
      {
        message: "《雪国》下载失败：网络连接中断，请检查网络后重试",
        tone: "error",
        duration: TRANSFER_FAILURE_TOAST_MS,
      },
    ],
  ])("names the book, the direction and the outcome (%#)", (ended, notice) => {
    expect(transferEndNotice({ ...ended, title: "雪国" }, inChinese)).toEqual(notice);
  });

  it("gives the reason of a failure in the interface language, and nothing for a state that is no ending", () => {
    expect(
      transferEndNotice({ ...end("UPLOAD", "ERROR", "NETWORK_ERROR"), title: "Snow" }, inEnglish)?.message,
    ).toMatch(/^Snow failed for “Upload”: \S/);
    expect(transferEndNotice({ ...end("UPLOAD", "PAUSED"), title: "Snow" }, inEnglish)).toBeUndefined();
  });
});

describe("the transfers this window started", () => {
  // Each row: the listings in the order their answers arrive, as [asked before or after the start, tasks], and the
  // endings told, as "task:state".
  it.each<[string, ["before" | "after", ReaderTransferTaskDto[]][], string[]]>([
    [
      "an ending seen by any listing is told once, whichever listing sees it",
      [
        ["after", [task("t1", "RUNNING")]],
        ["after", [task("t1", "COMPLETED")]], // a reload between two polls
        ["after", [task("t1", "COMPLETED")]], // the poll after it
      ],
      ["t1:COMPLETED"],
    ],
    [
      "an ending seen first, without any listing having seen the task run, is told",
      [["after", [task("t1", "ERROR", "NETWORK_ERROR")]]],
      ["t1:ERROR"],
    ],
    [
      "a pause is no ending; the cancel after it is",
      [
        ["after", [task("t1", "PAUSED")]],
        ["after", [task("t1", "CANCELLED")]],
      ],
      ["t1:CANCELLED"],
    ],
    [
      "a failure that a listing asked for before the retry still shows is not told again",
      [
        ["before", [task("t1", "ERROR", "NETWORK_ERROR")]],
        ["after", [task("t1", "RUNNING")]],
        ["after", [task("t1", "COMPLETED")]],
      ],
      ["t1:COMPLETED"],
    ],
    [
      "a transfer the window did not start is never told",
      [
        ["after", [task("t1", "RUNNING"), task("other", "RUNNING")]],
        ["after", [task("t1", "RUNNING"), task("other", "COMPLETED")]],
      ],
      [],
    ],
  ])("%s", (_, listings, told) => {
    const watch = new TransferWatch();
    const before = listings.filter(([when]) => when === "before").map(() => watch.ask());
    watch.remember("t1", "DOWNLOAD", "Snow");
    const seen: string[] = [];
    let early = 0;
    for (const [when, tasks] of listings) {
      const listing = when === "before" ? before[early++] : watch.ask();
      for (const ending of watch.observe(listing, tasks)) {
        expect(ending).toMatchObject({ title: "Snow", direction: "DOWNLOAD", cloudPublicationId: "cloud-t1" });
        seen.push(`${ending.taskId}:${ending.state}`);
      }
    }
    expect(seen).toEqual(told);
  });

  it("forgets what an earlier account started", () => {
    const watch = new TransferWatch();
    watch.remember("t1", "UPLOAD", "Snow");
    watch.forgetAll();
    expect(watch.observe(watch.ask(), [task("t1", "COMPLETED")])).toEqual([]);
  });
});
