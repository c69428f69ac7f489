import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { click, settle } from "../../test/renderComponent";
import {
  type Answers,
  installTableHost,
  mountView,
  signedIn,
  signedOut,
  unmountAll,
  watchFeedback,
} from "./accountTestSupport";
import { ReaderAccountPanel } from "./ReaderAccountPanel";

// jsdom draws no images: the square crop is replaced by a fixed 512 by 512 result.
vi.mock("./avatarImage", async (original) => ({
  ...(await original<typeof import("./avatarImage")>()),
  centredSquareJpeg: vi.fn(async () => new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])], { type: "image/jpeg" })),
}));

// jsdom's Blob has no arrayBuffer (the web view's has): read it through FileReader.
if (typeof Blob.prototype.arrayBuffer !== "function") {
  Blob.prototype.arrayBuffer = function arrayBuffer(this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

let host: FakeHost;
let answers: Answers;
let feedback: ReturnType<typeof watchFeedback>;

beforeEach(() => {
  answers = {
    "plugin:dialog|open": () => "/pictures/me.png",
    prepare_reader_avatar: () => ({ bytes: [1, 2, 3], mimeType: "image/jpeg" }),
    upload_reader_avatar: () => signedIn({ avatarUrl: "/data/reader-avatars/acc-1/avatar.jpg" }),
    get_reader_login_security: () => ({ loginSecurityMode: "password_only", tokenValiditySeconds: 1 }),
  };
  host = installTableHost(answers);
  feedback = watchFeedback({ value: true });
});

afterEach(async () => {
  await unmountAll();
  feedback.stop();
  removeFakeHost();
  document.body.innerHTML = "";
});

const avatarButton = (root: ParentNode) => root.querySelector<HTMLButtonElement>(".account-avatar");

describe("avatar", () => {
  it("prepares the chosen file, uploads the square JPEG and shows the cached avatar", async () => {
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} onAccountChanged={changed} />);
    await click(avatarButton(view.container));
    await settle();
    expect(host.calls.find((call) => call.command === "prepare_reader_avatar")?.args).toEqual({
      sourcePath: "/pictures/me.png",
    });
    expect(host.calls.find((call) => call.command === "upload_reader_avatar")?.args).toEqual({
      bytes: [0xff, 0xd8, 0xff, 0xd9],
      mimeType: "image/jpeg",
    });
    expect(avatarButton(view.container)?.querySelector("img")?.getAttribute("src")).toBe(
      "asset://localhost/data/reader-avatars/acc-1/avatar.jpg",
    );
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "头像已更新", tone: "success" });
  });

  it("does nothing when the file choice is cancelled, and shows a refused file", async () => {
    answers["plugin:dialog|open"] = () => null;
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(avatarButton(view.container));
    await settle();
    expect(host.calls.map((call) => call.command)).toEqual(["plugin:dialog|open"]);
    expect(avatarButton(view.container)?.disabled).toBe(false);

    answers["plugin:dialog|open"] = () => "/pictures/huge.png";
    answers.prepare_reader_avatar = () => {
      throw "AVATAR_FILE_TOO_LARGE";
    };
    await click(avatarButton(view.container));
    await settle();
    const line = view.container.querySelector(".account-error")?.textContent ?? "";
    expect(line).not.toBe("");
    expect(feedback.toasts).toEqual([{ message: line, tone: "error" }]);
  });
});

describe("account load failure", () => {
  it("shows the load error with a retry that asks the account again", async () => {
    answers.get_reader_account = () => signedOut();
    const view = await mountView(<ReaderAccountPanel accountError="SERVER_UNREACHABLE" />);
    expect(view.container.textContent).toContain("账户加载失败");
    expect(view.container.textContent).toContain("暂时无法连接 Reader 服务");
    await click([...view.container.querySelectorAll("button")].find((button) => button.textContent === "重试"));
    await settle();
    expect(host.calls.filter((call) => call.command === "get_reader_account")).toHaveLength(1);
    expect(view.container.textContent).toContain("登录 Reader");
  });
});
