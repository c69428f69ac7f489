import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeFakeHost, type FakeHost } from "../../test/fakeHost";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { applyLanguage } from "../i18n/i18n";
import { buttonByText, click, settle } from "../../test/renderComponent";
import type { ReaderAccountDto } from "../services/readerApi";
import {
  type Answers,
  installTableHost,
  mountView,
  unmountAll,
  signedIn,
  signedOut,
  status,
  typeInto,
  watchFeedback,
} from "./accountTestSupport";
import { accountLetter, formatAccountBytes, usagePercent } from "./accountFormat";
import { AccountPage } from "./AccountPage";
import { ReaderAccountPanel } from "./ReaderAccountPanel";

const SERVICE_ERROR = "Reader 服务未完成本次操作，请稍后重试";

let host: FakeHost;
let answers: Answers;
const confirmAnswer = { value: true };
let feedback: ReturnType<typeof watchFeedback>;

beforeEach(() => {
  answers = {
    get_reader_login_security: () => ({ loginSecurityMode: "password_only", tokenValiditySeconds: 3600 }),
    current_reader_publication_id: () => null,
    "plugin:window|close": () => null,
    trigger_reader_sync: () => null,
    get_reader_sync_status: () => status(),
  };
  host = installTableHost(answers);
  confirmAnswer.value = true;
  feedback = watchFeedback(confirmAnswer);
});

afterEach(async () => {
  await unmountAll();
  feedback.stop();
  removeFakeHost();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const called = (command: string) => host.calls.filter((call) => call.command === command);
const field = (root: ParentNode, id: string) => root.querySelector(`#${id}`);
const submitButton = (root: ParentNode) => root.querySelector<HTMLButtonElement>("button[type=submit]")!;
const errorLine = (root: ParentNode) => root.querySelector(".account-error")?.textContent ?? "";

async function fillLogin(root: ParentNode, userName = "reader01", password = "secret1") {
  await typeInto(field(root, "account-user-name"), userName);
  await typeInto(field(root, "account-password"), password);
}

/** One second at a time: each step of the countdown starts its own timer after the render. */
async function seconds(count: number) {
  for (let step = 0; step < count; step += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
  }
}

async function submit(root: ParentNode) {
  await act(async () => {
    submitButton(root)
      .closest("form")!
      .dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await settle();
}

describe("account panel before and at sign-in", () => {
  it("shows the skeleton until the shell hands an account in, asking the security mode but never the account", async () => {
    const view = await mountView(<AccountPage />);
    await settle();
    expect(view.container.textContent).toContain("账户");
    expect(view.container.textContent).toContain("正在读取账户");
    expect(called("get_reader_login_security")).toHaveLength(1);
    await view.rerender(<AccountPage account={signedOut()} />);
    expect(view.container.textContent).toContain("登录 Reader");
    expect(called("get_reader_account")).toHaveLength(0);
  });

  it("holds the user name limits by mode: 5 characters cannot sign in but can register", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    await fillLogin(view.container, "abcde");
    expect(submitButton(view.container).disabled).toBe(true);
    await typeInto(field(view.container, "account-user-name"), "abcdef");
    expect(submitButton(view.container).disabled).toBe(false);

    await click(buttonByText(view.container, "注册"));
    await typeInto(field(view.container, "account-user-name"), "abcde");
    await typeInto(field(view.container, "account-email"), "a@b.c");
    await typeInto(field(view.container, "account-password"), "secret1");
    await typeInto(field(view.container, "account-confirm-password"), "secret1");
    expect(submitButton(view.container).disabled).toBe(true); // the e-mail code is required
    await typeInto(field(view.container, "account-email-code"), "123456");
    expect(submitButton(view.container).disabled).toBe(false);
    await typeInto(field(view.container, "account-password"), "12345");
    expect(submitButton(view.container).disabled).toBe(true);
  });

  it("signs in with only user name and password, then syncs, reports the change and clears the password", async () => {
    answers.reader_login = () => signedIn();
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} onAccountChanged={changed} />);
    await settle();
    await fillLogin(view.container);
    await submit(view.container);
    expect(called("reader_login")[0].args).toEqual({ input: { userName: "reader01", password: "secret1" } });
    // The reader window saves and closes before the command goes out.
    const order = host.calls.map((call) => call.command);
    expect(order.indexOf("current_reader_publication_id")).toBeLessThan(order.indexOf("reader_login"));
    expect(order.indexOf("plugin:window|close")).toBeLessThan(order.indexOf("reader_login"));
    expect(order.slice(order.indexOf("reader_login"))).toEqual([
      "reader_login",
      "trigger_reader_sync",
      "get_reader_sync_status",
    ]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "登录成功，欢迎回来", tone: "success" });
    expect(view.container.textContent).toContain("Lin");
  });

  it("shows the service message for a command the host does not know, in the line and as an error toast", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    await fillLogin(view.container);
    await submit(view.container);
    expect(errorLine(view.container)).toBe(SERVICE_ERROR);
    expect(feedback.toasts).toContainEqual({ message: SERVICE_ERROR, tone: "error" });
    expect(submitButton(view.container).disabled).toBe(false);
  });

  it("does not send the sign-in when the open reader window does not confirm its save within 5 s", async () => {
    vi.useFakeTimers();
    answers.current_reader_publication_id = () => "p-open";
    answers.reader_login = () => signedIn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    await fillLogin(view.container);
    await submit(view.container);
    expect(host.emitted.map((entry) => entry.event)).toContain("reader-flush-request");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    await settle();
    expect(called("reader_login")).toHaveLength(0);
    expect(errorLine(view.container)).toBe(SERVICE_ERROR);
  });

  it("asks before a sign-in while a book is open, saying the reader window closes; a no sends and closes nothing", async () => {
    answers.current_reader_publication_id = () => "p-open";
    answers.reader_login = () => signedIn();
    confirmAnswer.value = false;
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    await fillLogin(view.container);
    await submit(view.container);
    expect(feedback.questions).toEqual(["登录会关闭阅读窗口及其所有标签页（阅读位置会先保存）。继续吗？"]);
    expect(called("reader_login")).toHaveLength(0);
    expect(called("plugin:window|close")).toHaveLength(0);
    expect(host.emitted.map((entry) => entry.event)).not.toContain("reader-flush-request");
  });

  it("fails a login-security request quietly into the error line", async () => {
    answers.get_reader_login_security = () => {
      throw "NETWORK_ERROR";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    expect(errorLine(view.container)).toBe("网络连接中断，请检查网络后重试");
    expect(feedback.toasts).toEqual([]);
  });
});

describe("security modes", () => {
  it("captcha: shows the image, sends its id and answer, and after a failure shows a new captcha keeping the answer", async () => {
    let captchas = 0;
    answers.get_reader_login_security = () => ({ loginSecurityMode: "captcha", tokenValiditySeconds: 1 });
    answers.get_reader_login_captcha = () => {
      captchas += 1;
      return { captchaId: `c${captchas}`, image: `data:image/png;base64,AA${captchas}`, expiresIn: 60 };
    };
    answers.reader_login = () => {
      throw "LOGIN_CAPTCHA_INVALID";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    const image = () => view.container.querySelector<HTMLImageElement>(".account-captcha-image");
    expect(image()?.getAttribute("src")).toBe("data:image/png;base64,AA1");
    await fillLogin(view.container);
    expect(submitButton(view.container).disabled).toBe(true);
    await typeInto(field(view.container, "account-captcha-code"), "x7k2");
    await submit(view.container);
    expect(called("reader_login")[0].args).toEqual({
      input: { userName: "reader01", password: "secret1", captchaId: "c1", captchaCode: "x7k2" },
    });
    expect(errorLine(view.container)).not.toBe("");
    expect(feedback.toasts.some((toast) => toast.tone === "error")).toBe(true);
    expect(image()?.getAttribute("src")).toBe("data:image/png;base64,AA2");
    expect((field(view.container, "account-captcha-code") as HTMLInputElement).value).toBe("x7k2");
    await click(view.container.querySelector(".account-captcha-refresh"));
    await settle();
    expect(image()?.getAttribute("src")).toBe("data:image/png;base64,AA3");
  });

  it("e-mail code: the button waits for user name and password, counts 60 s down, keeps it across tabs", async () => {
    vi.useFakeTimers();
    answers.get_reader_login_security = () => ({ loginSecurityMode: "email_code", tokenValiditySeconds: 1 });
    answers.send_reader_login_email_code = () => ({
      emailCodeId: "e-1",
      maskedEmail: "l***@example.com",
      expiresIn: 300,
    });
    answers.reader_login = () => signedIn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    const sendButton = () => view.container.querySelector<HTMLButtonElement>(".account-send-code")!;
    expect(sendButton().disabled).toBe(true);
    await typeInto(field(view.container, "account-user-name"), "reader01");
    expect(sendButton().disabled).toBe(true);
    await typeInto(field(view.container, "account-password"), "secret1");
    expect(sendButton().disabled).toBe(false);
    await click(sendButton());
    await settle();
    expect(called("send_reader_login_email_code")[0].args).toEqual({ userName: "reader01", password: "secret1" });
    expect(sendButton().textContent).toBe("60 秒后重发");
    expect(sendButton().disabled).toBe(true);
    expect(view.container.textContent).toContain("已发送至 l***@example.com");
    expect(feedback.toasts).toContainEqual({ message: "验证码已发送至 l***@example.com", tone: "success" });

    await click(buttonByText(view.container, "注册"));
    await seconds(59);
    expect(sendButton().textContent).toBe("1 秒后重发");
    await click(buttonByText(view.container, "登录账号"));
    await seconds(1);
    expect(sendButton().textContent).toBe("发送验证码");

    await fillLogin(view.container);
    await typeInto(field(view.container, "account-email-code"), "246810");
    await submit(view.container);
    expect(called("reader_login")[0].args).toEqual({
      input: { userName: "reader01", password: "secret1", emailCodeId: "e-1", emailCode: "246810" },
    });
  });

  it("registration sends every field as typed with the mailed code, and shows a refused e-mail address", async () => {
    answers.send_reader_register_email_code = () => ({ emailCodeId: "r-9", maskedEmail: "n***@x.org", expiresIn: 300 });
    let refuse = true;
    answers.reader_register = () => {
      if (refuse) throw "REGISTER_EMAIL_EXISTS";
      return signedIn({ canAutoSync: false });
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedOut()} />);
    await settle();
    await click(buttonByText(view.container, "注册"));
    expect(view.container.textContent).toContain("创建 Reader 账户");
    await typeInto(field(view.container, "account-user-name"), "neo");
    await typeInto(field(view.container, "account-display-name"), " Neo ");
    await typeInto(field(view.container, "account-email"), "neo@x.org");
    await typeInto(field(view.container, "account-password"), "secret1");
    await typeInto(field(view.container, "account-confirm-password"), "secret2");
    await click(view.container.querySelector(".account-send-code"));
    await settle();
    expect(called("send_reader_register_email_code")[0].args).toEqual({ email: "neo@x.org" });
    await typeInto(field(view.container, "account-email-code"), "1111");
    await submit(view.container);
    expect(called("reader_register")[0].args).toEqual({
      input: {
        userName: "neo",
        password: "secret1",
        confirmPassword: "secret2",
        nickName: " Neo ",
        email: "neo@x.org",
        emailCodeId: "r-9",
        emailCode: "1111",
      },
    });
    expect(errorLine(view.container)).toBe("邮箱已被注册");
    expect(called("get_reader_login_captcha")).toHaveLength(0);
    refuse = false;
    await submit(view.container);
    expect(feedback.toasts).toContainEqual({ message: "注册成功，账户已登录", tone: "success" });
    // Without automatic sync nothing wakes the sync worker.
    expect(called("trigger_reader_sync")).toHaveLength(0);
  });
});

describe("signed-in account", () => {
  it("shows the identity, storage and reserved bytes; offline disables the profile buttons but not sign-out", async () => {
    const account = signedIn({ displayName: null, userName: "émile", reservedBytes: 2048, usedBytes: 2 * 1024 ** 3 });
    const view = await mountView(<ReaderAccountPanel initialAccount={account} />);
    await settle();
    expect(view.container.querySelector(".account-avatar")?.textContent).toBe("É");
    expect(view.container.querySelector(".account-name")?.textContent).toBe("émile");
    expect(view.container.querySelector(".account-user-line")?.textContent).toBe("émile · lin@example.com");
    expect(view.container.querySelector(".account-storage-value")?.textContent).toBe("2.00 GB / 1.00 GB");
    expect(view.container.textContent).toContain("上传中预占 2.00 KB");
    expect(view.container.querySelector<HTMLElement>(".account-storage-bar span")?.style.width).toBe("100%");

    await view.rerender(<ReaderAccountPanel initialAccount={{ ...account, offline: true, email: null }} />);
    expect(view.container.textContent).toContain("离线使用中");
    expect(view.container.querySelector(".account-storage-value")?.textContent).toBe("联网后更新用量");
    expect(view.container.querySelector(".account-storage-bar")).toBeNull();
    expect(view.container.querySelector(".account-user-line")?.textContent).toBe("émile · 未绑定邮箱");
    expect(view.container.querySelector<HTMLButtonElement>(".account-avatar")?.disabled).toBe(true);
    expect(buttonByText(view.container, "编辑资料")?.disabled).toBe(true);
    expect(buttonByText(view.container, "退出账号")?.disabled).toBe(false);
  });

  it("saves the trimmed profile, and cancelling the editor restores the account's values", async () => {
    answers.update_reader_profile = (args) => {
      const input = args.input as { nickName: string; profileBio: string };
      return signedIn({ displayName: input.nickName, profileBio: input.profileBio });
    };
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} onAccountChanged={changed} />);
    await click(buttonByText(view.container, "编辑资料"));
    await typeInto(field(view.container, "account-edit-name"), "Draft");
    await click(buttonByText(view.container, "取消"));
    await click(buttonByText(view.container, "编辑资料"));
    expect((field(view.container, "account-edit-name") as HTMLInputElement).value).toBe("Lin");

    await typeInto(field(view.container, "account-edit-name"), "  Lin Wei ");
    await typeInto(field(view.container, "account-edit-bio"), "\n Poems \n");
    await click(buttonByText(view.container, "保存资料"));
    await settle();
    expect(called("update_reader_profile")[0].args).toEqual({ input: { nickName: "Lin Wei", profileBio: "Poems" } });
    expect(field(view.container, "account-edit-name")).toBeNull();
    expect(view.container.querySelector(".account-name")?.textContent).toBe("Lin Wei");
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "账户资料已保存", tone: "success" });
  });

  it("keeps the editor open with the error when the save fails", async () => {
    answers.update_reader_profile = () => {
      throw "SESSION_INVALID";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(buttonByText(view.container, "编辑资料"));
    await click(buttonByText(view.container, "保存资料"));
    await settle();
    expect(errorLine(view.container)).toBe("登录已失效，请重新登录");
    expect(field(view.container, "account-edit-name")).not.toBeNull();
  });

  it("signs out only after the question, flushing the reader first, and shows the sign-in card after the reload", async () => {
    answers.reader_logout = () => null;
    answers.get_reader_account = () => signedOut();
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} onAccountChanged={changed} />);
    confirmAnswer.value = false;
    await click(buttonByText(view.container, "退出账号"));
    await settle();
    expect(feedback.questions).toEqual(["退出当前 Reader 账号？本地书籍、笔记和统计会保留。"]);
    expect(called("reader_logout")).toHaveLength(0);

    confirmAnswer.value = true;
    await click(buttonByText(view.container, "退出账号"));
    await settle();
    const order = host.calls.map((call) => call.command);
    expect(order.indexOf("current_reader_publication_id")).toBeLessThan(order.indexOf("reader_logout"));
    expect(order.indexOf("reader_logout")).toBeLessThan(order.indexOf("get_reader_account"));
    expect(view.container.textContent).toContain("登录 Reader");
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "已退出 Reader 账户", tone: "success" });
  });

  it("says in the sign-out question that the reader window closes while a book is open there", async () => {
    answers.current_reader_publication_id = () => "p-open";
    confirmAnswer.value = false;
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(buttonByText(view.container, "退出账号"));
    await settle();
    expect(feedback.questions).toEqual([
      "退出当前 Reader 账号？本地书籍、笔记和统计会保留。\n阅读窗口会连同所有标签页一起关闭。",
    ]);
    expect(called("reader_logout")).toHaveLength(0);
  });

  it("shows the signed-out toast in the language the sign-out brought back", async () => {
    window.localStorage.setItem(STORAGE_KEYS.language, "en-US");
    answers.reader_logout = () => null;
    answers.get_reader_account = () => {
      // The device's own preferences come back with the anonymous owner: Simplified Chinese.
      window.localStorage.removeItem(STORAGE_KEYS.language);
      applyLanguage();
      return signedOut();
    };
    try {
      const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
      await click(buttonByText(view.container, "Sign out"));
      await settle();
      expect(feedback.toasts).toContainEqual({ message: "已退出 Reader 账户", tone: "success" });
    } finally {
      window.localStorage.removeItem(STORAGE_KEYS.language);
    }
  });

  it("keeps the shown account when the reload after sign-out fails", async () => {
    answers.reader_logout = () => null;
    answers.get_reader_account = () => {
      throw "SERVER_UNREACHABLE";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(buttonByText(view.container, "退出账号"));
    await settle();
    expect(view.container.querySelector(".account-name")?.textContent).toBe("Lin");
    expect(errorLine(view.container)).toBe("暂时无法连接 Reader 服务");
  });
});

describe("account formatting", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10240, "10.0 KB"],
    [5 * 1024 ** 3, "5.00 GB"],
    [10 * 1024 ** 3, "10.0 GB"],
    [3 * 1024 ** 4, "3.00 TB"],
    [2048 * 1024 ** 4, "2048.0 TB"],
  ])("writes %d bytes as %s", (bytes, text) => {
    expect(formatAccountBytes(bytes)).toBe(text);
  });

  it("fills the bar with used plus reserved over the quota, capped, a zero quota as one byte", () => {
    const with_ = (extra: Partial<ReaderAccountDto>) => usagePercent(signedIn(extra));
    expect(with_({ quotaBytes: 1000, usedBytes: 200, reservedBytes: 50 })).toBe(25);
    expect(with_({ quotaBytes: 1000, usedBytes: 2000 })).toBe(100);
    expect(with_({ quotaBytes: 0, usedBytes: 0 })).toBe(0);
    expect(with_({ quotaBytes: 0, usedBytes: 1 })).toBe(100);
  });

  it("takes the avatar letter from the display name, else the user name, else U", () => {
    expect(accountLetter(signedIn({ displayName: "ilse" }), "zh-CN")).toBe("I");
    expect(accountLetter(signedIn({ displayName: null, userName: "bob" }), "en-US")).toBe("B");
    expect(accountLetter(signedIn({ displayName: "", userName: "" }), "en-US")).toBe("U");
  });
});
