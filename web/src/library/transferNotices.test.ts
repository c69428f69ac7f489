import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import type { TransferEnd } from "./cloudLibrary";
import { TRANSFER_FAILURE_TOAST_MS, transferEndNotice } from "./transferNotices";

const end = (direction: TransferEnd["direction"], state: string, errorKey: string | null = null): TransferEnd => ({
  cloudPublicationId: "c1",
  direction,
  state,
  errorKey,
});
const inEnglish = (key: string, values?: Record<string, unknown>) => translate(key, values, "en-US");
const inChinese = (key: string, values?: Record<string, unknown>) => translate(key, values, "zh-CN");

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
    expect(transferEndNotice(ended, "雪国", inChinese)).toEqual(notice);
  });

  it("gives the reason of a failure in the interface language, and nothing for a state that is no ending", () => {
    expect(transferEndNotice(end("UPLOAD", "ERROR", "NETWORK_ERROR"), "Snow", inEnglish)?.message).toMatch(
      /^Snow failed for “Upload”: \S/,
    );
    expect(transferEndNotice(end("UPLOAD", "PAUSED"), "Snow", inEnglish)).toBeUndefined();
  });
});
