import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { act } from "react";
import "../../test/blobArrayBuffer";
import { buttonByText, click, settle } from "../../test/renderComponent";
import {
  type Answers,
  installTableHost,
  mountView,
  signedIn,
  signedOut,
  unmountAll,
  watchFeedback,
} from "./accountTestSupport";
import { cropperLog, installCanvasStubs } from "./cropperTestSupport";
import { ReaderAccountPanel } from "./ReaderAccountPanel";

vi.mock("react-advanced-cropper", () => import("./cropperTestSupport"));

let host: FakeHost;
let answers: Answers;
let feedback: ReturnType<typeof watchFeedback>;
let canvas: ReturnType<typeof installCanvasStubs>;

beforeEach(() => {
  cropperLog.reset();
  canvas = installCanvasStubs({ value: true });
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
  canvas.restore();
  feedback.stop();
  removeFakeHost();
  document.body.innerHTML = "";
});

const avatarButton = (root: ParentNode) => root.querySelector<HTMLButtonElement>(".account-avatar");

const cropDialog = () => document.querySelector<HTMLElement>(".avatar-crop-dialog");
/** The dialog's module loads with the first picture to crop: wait for it (bounded), as the page does. */
async function dialogShown(): Promise<HTMLElement> {
  const until = Date.now() + 10_000;
  while (!cropDialog() && Date.now() < until) await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  return cropDialog()!;
}
const saveAvatar = () => document.querySelector<HTMLButtonElement>(".avatar-crop-footer .primary")!;
const readBytes = (blob: Blob) => blob.arrayBuffer().then((buffer) => Array.from(new Uint8Array(buffer)));

describe("avatar", () => {
  it("prepares the chosen file, crops it in the dialog, uploads the square JPEG and shows the cached avatar", async () => {
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} onAccountChanged={changed} />);
    await click(avatarButton(view.container));
    await dialogShown();
    const dialogCall = host.calls.find((call) => call.command === "plugin:dialog|open");
    expect(JSON.stringify(dialogCall?.args)).toContain('"extensions":["jpg","jpeg","png","webp"]');
    expect(host.calls.find((call) => call.command === "prepare_reader_avatar")?.args).toEqual({
      sourcePath: "/pictures/me.png",
    });
    // The prepared bytes reach the cropper as a data URL; nothing is uploaded before the user saves.
    expect(cropperLog.props?.src).toBe("data:image/jpeg;base64,AQID");
    expect(host.calls.some((call) => call.command === "upload_reader_avatar")).toBe(false);

    await click(saveAvatar());
    await settle();
    const upload = host.calls.find((call) => call.command === "upload_reader_avatar")?.args;
    expect(upload?.mimeType).toBe("image/jpeg");
    expect(upload?.bytes).toEqual(await readBytes(new Blob(["512x512 image/jpeg 0.9"])));
    expect(cropDialog()).toBeNull();
    expect(avatarButton(view.container)?.querySelector("img")?.getAttribute("src")).toBe(
      "asset://localhost/data/reader-avatars/acc-1/avatar.jpg",
    );
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "头像已更新", tone: "success" });
  });

  it("keeps the dialog open on the same picture after a failed upload, and closes it on cancel", async () => {
    answers.upload_reader_avatar = () => {
      throw "MEDIA_UPLOAD_FAILED";
    };
    const changed = vi.fn();
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} onAccountChanged={changed} />);
    await click(avatarButton(view.container));
    await dialogShown();
    await click(saveAvatar());
    await settle();
    expect(cropDialog()).not.toBeNull();
    expect(cropperLog.mounted).toHaveLength(1);
    const line = view.container.querySelector(".account-error")?.textContent ?? "";
    expect(line).toBe("头像上传失败，请稍后重试");
    expect(feedback.toasts).toEqual([{ message: line, tone: "error" }]);
    expect(changed).not.toHaveBeenCalled();
    expect(saveAvatar().disabled).toBe(false);

    await click(buttonByText(cropDialog()!, "取消"));
    expect(cropDialog()).toBeNull();
    expect(avatarButton(view.container)?.disabled).toBe(false);
  });

  it("does nothing when the file choice is cancelled, and shows a refused file", async () => {
    answers["plugin:dialog|open"] = () => null;
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(avatarButton(view.container));
    await settle();
    expect(host.calls.map((call) => call.command)).toEqual(["plugin:dialog|open"]);
    expect(avatarButton(view.container)?.disabled).toBe(false);
    expect(cropDialog()).toBeNull();

    answers["plugin:dialog|open"] = () => "/pictures/huge.png";
    answers.prepare_reader_avatar = () => {
      throw "AVATAR_FILE_TOO_LARGE";
    };
    await click(avatarButton(view.container));
    await settle();
    const line = view.container.querySelector(".account-error")?.textContent ?? "";
    expect(line).toBe("头像图片不能超过 8 MB");
    expect(feedback.toasts).toEqual([{ message: line, tone: "error" }]);
    expect(cropDialog()).toBeNull();
  });

  it.each([
    ["AVATAR_FILE_EMPTY", "头像图片是空文件，请选择其他图片"],
    ["AVATAR_FILE_NOT_REGULAR", "所选的不是图片文件（可能是文件夹或特殊文件），请选择 JPG、PNG 或 WebP 图片"],
  ])("says what is wrong with a chosen path the host refuses with %s", async (code, message) => {
    answers["plugin:dialog|open"] = () => "/pictures/odd.png";
    answers.prepare_reader_avatar = () => {
      throw code;
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await click(avatarButton(view.container));
    await settle();
    expect(view.container.querySelector(".account-error")?.textContent).toBe(message);
  });
});

describe("avatar in the browser preview", () => {
  const made: string[] = [];
  const revoked: string[] = [];

  beforeEach(() => {
    removeFakeHost();
    made.length = 0;
    revoked.length = 0;
    URL.createObjectURL = vi.fn(() => {
      made.push(`blob:preview/${made.length + 1}`);
      return made[made.length - 1]!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  });

  const pick = async (root: ParentNode, file: File) => {
    const input = root.querySelector<HTMLInputElement>("input.reader-avatar-preview-input")!;
    expect(input.accept).toBe("image/jpeg,image/png,image/webp");
    const clicked = vi.spyOn(input, "click").mockImplementation(() => undefined);
    await click(avatarButton(root));
    expect(clicked).toHaveBeenCalledTimes(1);
    Object.defineProperty(input, "files", { configurable: true, value: [file] });
    await act(async () => void input.dispatchEvent(new Event("change", { bubbles: true })));
  };
  const file = (type: string, size: number) => new File([new Uint8Array(size)], "me", { type });

  it.each([
    ["a GIF", file("image/gif", 10), "请选择 JPG、PNG 或 WebP 图片"],
    ["a file without a type", file("", 10), "请选择 JPG、PNG 或 WebP 图片"],
    ["a 9 MiB PNG", file("image/png", 9 * 1024 * 1024), "头像图片不能超过 8 MB"],
    ["an empty PNG", file("image/png", 0), "头像图片是空文件，请选择其他图片"],
  ])("refuses %s with its message", async (_name, picked, message) => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await pick(view.container, picked);
    expect(view.container.querySelector(".account-error")?.textContent).toBe(message);
    expect(feedback.toasts).toEqual([{ message, tone: "error" }]);
    expect(cropDialog()).toBeNull();
    expect(made).toEqual([]);
  });

  it("crops a picked file from its object URL and revokes each URL it replaces or leaves", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} />);
    await pick(view.container, file("image/webp", 8 * 1024 * 1024));
    await dialogShown();
    expect(cropperLog.props?.src).toBe("blob:preview/1");

    // Choosing another picture from the dialog starts a new cropper on a new URL and lets the first one go.
    const input = view.container.querySelector<HTMLInputElement>("input.reader-avatar-preview-input")!;
    vi.spyOn(input, "click").mockImplementation(() => undefined);
    await click(document.querySelector('button[aria-label="重新选择图片"]'));
    Object.defineProperty(input, "files", { configurable: true, value: [file("image/png", 10)] });
    await act(async () => void input.dispatchEvent(new Event("change", { bubbles: true })));
    expect(cropperLog.mounted).toEqual(["blob:preview/1", "blob:preview/2"]);
    expect(revoked).toEqual(["blob:preview/1"]);

    await click(saveAvatar());
    await settle();
    expect(cropDialog()).toBeNull();
    expect(revoked).toEqual(["blob:preview/1", "blob:preview/2"]);
    expect(feedback.toasts).toContainEqual({ message: "头像已更新", tone: "success" });
  });
});

describe("account load failure", () => {
  it("shows the load error with a retry that asks the account again and refreshes the cloud lists", async () => {
    answers.get_reader_account = () => signedOut();
    answers.get_reader_sync_status = () => ({});
    const cloudChanged = vi.fn();
    const view = await mountView(
      <ReaderAccountPanel accountError="SERVER_UNREACHABLE" onCloudChanged={cloudChanged} />,
    );
    expect(view.container.textContent).toContain("账户加载失败");
    expect(view.container.textContent).toContain("暂时无法连接 Reader 服务");
    await click([...view.container.querySelectorAll("button")].find((button) => button.textContent === "重试"));
    await settle();
    expect(host.calls.filter((call) => call.command === "get_reader_account")).toHaveLength(1);
    expect(host.calls.filter((call) => call.command === "get_reader_sync_status")).toHaveLength(1);
    expect(cloudChanged).toHaveBeenCalledTimes(1);
    expect(view.container.textContent).toContain("登录 Reader");
  });
});
