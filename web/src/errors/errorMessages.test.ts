// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translate } from "../i18n/i18n";
import { describeError, errorCodeOf } from "./errorMessages";

describe("errorCodeOf", () => {
  class RaisedWithCode extends Error {
    code = "AVATAR_CROP_FAILED";
  }

  it.each<[string, unknown, string]>([
    ["errorKey of a command error", { errorKey: "EXPORT_BUSY", message: "DATABASE busy" }, "EXPORT_BUSY"],
    [
      "lower-case errorKey does not fall back to code",
      { errorKey: "export_busy", code: "EXPORT_BUSY" },
      "READER_API_ERROR",
    ],
    ["code when errorKey is absent", { code: "EXPORT_BUSY" }, "EXPORT_BUSY"],
    ["code when errorKey is null", { errorKey: null, code: "NETWORK_ERROR" }, "NETWORK_ERROR"],
    ["a host text that is a code", "EXPORT_BUSY", "EXPORT_BUSY"],
    ["an error raised with a code message", new Error("AVATAR_FILE_TOO_LARGE"), "AVATAR_FILE_TOO_LARGE"],
    ["an error carrying a code field", new RaisedWithCode("头像"), "AVATAR_CROP_FAILED"],
    ["a Chinese host message", "文件不存在或无法访问", "READER_API_ERROR"],
    ["a code followed by a colon and detail", "ONLINE_SOURCE_TIMEOUT: 30 s", "ONLINE_SOURCE_TIMEOUT"],
    ["a code run directly followed by a digit", "ONLINE_SOURCE_TIMEOUT9", "ONLINE_SOURCE_TIMEOUT9"],
    ["a code run ending inside a word", "EXPORT_BUSYnow", "EXPORT_BUSY"],
    ["a run cannot begin with a digit", "123_NOT_FOUND", "NOT_FOUND"],
    ["API is too short; HTTPS is the run", "Reader API 必须使用 HTTPS", "HTTPS"],
    ["three capitals", "ABC", "READER_API_ERROR"],
    ["capitals only at word starts", "Could Not Open The Book", "READER_API_ERROR"],
    ["an absent value", undefined, "READER_API_ERROR"],
    ["null", null, "READER_API_ERROR"],
    ["a record without a code", { message: "NETWORK_ERROR" }, "READER_API_ERROR"],
    ["a flush timeout raised by the page", new Error("LOCAL_SAVE_TIMEOUT"), "LOCAL_SAVE_TIMEOUT"],
  ])("%s", (_name, value, expected) => {
    expect(errorCodeOf(value)).toBe(expected);
  });

  it("never throws, even for a value whose text form throws", () => {
    const hostile = {
      get errorKey(): string {
        throw new Error("boom");
      },
    };
    expect(errorCodeOf(hostile)).toBe("READER_API_ERROR");
    expect(errorCodeOf(Object.create(null))).toBe("READER_API_ERROR");
  });
});

describe("describeError", () => {
  const t = (language: "zh-CN" | "zh-TW" | "en-US") => (key: string) => translate(key, undefined, language);

  it("shows the export namespace for EXPORT_ codes and errors.<code> for the others", () => {
    expect(describeError({ errorKey: "EXPORT_BUSY", message: "x" }, t("zh-CN"))).toBe(
      "已有导出或资源修改正在进行，请稍后重试。",
    );
    expect(describeError("NETWORK_ERROR", t("zh-TW"))).toBe("網路連線中斷，請檢查網路後重試");
    expect(describeError("MEDIA_IMAGE_EXCEEDS_10MB", t("en-US"))).toBe("Avatar images must be no larger than 10 MB.");
  });

  it("shows the generic message for a code without a row, in the language asked for", () => {
    expect(describeError(new Error("LOCAL_SAVE_TIMEOUT"), t("zh-CN"))).toBe("Reader 服务未完成本次操作，请稍后重试");
    expect(describeError({ errorKey: "MISSING_FILE" }, t("en-US"))).toBe(
      "The Reader service could not complete the operation. Try again later.",
    );
  });

  it("never shows the message field of a command error", () => {
    expect(describeError({ errorKey: "NETWORK_ERROR", message: "secret detail" }, t("en-US"))).not.toContain("secret");
  });
});
