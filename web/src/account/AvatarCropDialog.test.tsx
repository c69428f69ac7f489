// The avatar crop dialog: its tools, the 512 by 512 JPEG it renders, its failures, and the keyboard it holds.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { buttonByText, click, mount, mouseDown, pressKey, settle, unmountAll } from "../../test/renderComponent";
import { AvatarCropDialog, type AvatarCropDialogProps } from "./AvatarCropDialog";
import { cropperLog, installCanvasStubs } from "./cropperTestSupport";

vi.mock("react-advanced-cropper", () => import("./cropperTestSupport"));

const t = (key: string) => key;
let canvas: ReturnType<typeof installCanvasStubs>;
const encodes = { value: true };

function props(extra: Partial<AvatarCropDialogProps> = {}): AvatarCropDialogProps {
  return {
    sourceUrl: "data:image/jpeg;base64,AQID",
    uploading: false,
    onCancel: vi.fn(),
    onConfirm: vi.fn(async () => undefined),
    onError: vi.fn(),
    onReplace: vi.fn(),
    t,
    ...extra,
  };
}

const dialog = () => document.querySelector<HTMLElement>(".avatar-crop-dialog")!;
const byLabel = (key: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${key}"]`)!;
const save = () => document.querySelector<HTMLButtonElement>(".avatar-crop-footer .primary")!;
const readText = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });

beforeEach(() => {
  cropperLog.reset();
  encodes.value = true;
  canvas = installCanvasStubs(encodes);
});

afterEach(async () => {
  await unmountAll();
  canvas.restore();
  document.body.innerHTML = "";
});

describe("avatar crop dialog", () => {
  it("opens over the body with the square cropper held in the image, focus on its close button", async () => {
    await mount(<AvatarCropDialog {...props()} />);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(dialog().parentElement?.parentElement).toBe(document.body);
    expect(dialog().getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog().getAttribute("aria-labelledby")!)?.textContent).toBe(
      "component.avatarCropDialog.cropAvatar",
    );
    expect(document.activeElement).toBe(byLabel("app.close"));
    expect(cropperLog.props).toMatchObject({
      src: "data:image/jpeg;base64,AQID",
      crossOrigin: false,
      imageRestriction: "stencil",
      stencilProps: { aspectRatio: 1, movable: true, resizable: true },
      disabled: false,
    });
  });

  it.each([
    ["component.avatarCropDialog.zoomOut", "zoomImage", [0.85]],
    ["component.avatarCropDialog.zoomIn", "zoomImage", [1.15]],
    ["component.avatarCropDialog.rotateLeft", "rotateImage", [-90]],
    ["component.avatarCropDialog.rotateRight", "rotateImage", [90]],
    ["component.avatarCropDialog.resetCrop", "reset", []],
  ])("%s asks the cropper for %s %j", async (key, method, args) => {
    await mount(<AvatarCropDialog {...props()} />);
    expect(byLabel(key).title).toBe(key);
    await click(byLabel(key));
    expect(cropperLog.calls).toEqual([{ method, args }]);
  });

  it("keeps the tools and save off until the image has loaded, and again for a new source", async () => {
    cropperLog.holdLoad = true;
    const first = props();
    const view = await mount(<AvatarCropDialog {...first} />);
    const tools = () => [...document.querySelectorAll<HTMLButtonElement>(".avatar-crop-toolbar button")];
    expect(tools().map((b) => b.disabled)).toEqual([true, true, true, true, true, false]);
    expect(save().disabled).toBe(true);
    await act(async () => cropperLog.loadNow!());
    expect(tools().every((b) => !b.disabled)).toBe(true);
    expect(save().disabled).toBe(false);

    await view.rerender(<AvatarCropDialog {...first} sourceUrl="blob:app/second" />);
    expect(cropperLog.mounted).toEqual(["data:image/jpeg;base64,AQID", "blob:app/second"]);
    expect(save().disabled).toBe(true);
    await click(byLabel("component.avatarCropDialog.chooseAnotherImage"));
    expect(first.onReplace).toHaveBeenCalledTimes(1);
  });

  it("reports an image that fails to load and stays not ready", async () => {
    const p = props({ sourceUrl: "data:image/jpeg;base64,broken" });
    await mount(<AvatarCropDialog {...p} />);
    expect(p.onError).toHaveBeenCalledWith(new Error("AVATAR_CROP_FAILED"));
    expect(save().disabled).toBe(true);
  });

  it("saves the square as a 512 by 512 JPEG at quality 0.9 drawn smoothly on white", async () => {
    let finish = () => {};
    const p = props({ onConfirm: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))) });
    await mount(<AvatarCropDialog {...p} />);
    await click(save());
    expect(cropperLog.calls).toEqual([
      {
        method: "getCanvas",
        args: [
          { width: 512, height: 512, fillColor: "#ffffff", imageSmoothingEnabled: true, imageSmoothingQuality: "high" },
        ],
      },
    ]);
    const blob = vi.mocked(p.onConfirm).mock.calls[0]![0];
    expect(blob.type).toBe("image/jpeg");
    expect(await readText(blob)).toBe("512x512 image/jpeg 0.9");
    // Busy while the upload is awaited: the label says so and nothing can close the dialog.
    expect(save().textContent).toBe("component.avatarCropDialog.processing");
    expect(byLabel("app.close").disabled).toBe(true);
    expect(byLabel("component.avatarCropDialog.chooseAnotherImage").disabled).toBe(true);
    await pressKey("Escape");
    expect(p.onCancel).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(save().textContent).toBe("component.avatarCropDialog.saveAvatar");
    expect(save().disabled).toBe(false);
  });

  it("redraws a canvas the cropper rounded off the square onto an exact 512 by 512 white square", async () => {
    cropperLog.canvasSize = { width: 511, height: 512 };
    const p = props();
    await mount(<AvatarCropDialog {...p} />);
    await click(save());
    await settle();
    expect(await readText(vi.mocked(p.onConfirm).mock.calls[0]![0])).toBe("512x512 image/jpeg 0.9");
    expect(canvas.drawn.at(-1)).toMatchObject({
      fillStyle: "#ffffff",
      calls: ["fillRect 0,0,512,512", "drawImage 0,0,512,512"],
    });
  });

  it.each([
    ["the cropper gives no canvas", () => (cropperLog.canvasSize = null), "AVATAR_CROP_FAILED"],
    ["the canvas does not encode", () => (encodes.value = false), "AVATAR_CROP_FAILED"],
  ])("fails when %s, and is ready to try again", async (_name, arrange, code) => {
    arrange();
    const p = props();
    await mount(<AvatarCropDialog {...p} />);
    await click(save());
    await settle();
    expect(p.onConfirm).not.toHaveBeenCalled();
    expect(p.onError).toHaveBeenCalledWith(new Error(code));
    expect(save().disabled).toBe(false);
  });

  it("passes a failed upload to onError", async () => {
    const p = props({ onConfirm: vi.fn(async () => Promise.reject("MEDIA_UPLOAD_FAILED")) });
    await mount(<AvatarCropDialog {...p} />);
    await click(save());
    await settle();
    expect(p.onError).toHaveBeenCalledWith("MEDIA_UPLOAD_FAILED");
  });

  it("closes on Escape, the close and cancel buttons and a press on the backdrop, never while uploading", async () => {
    const p = props();
    const view = await mount(<AvatarCropDialog {...p} />);
    await mouseDown(dialog());
    await mouseDown(dialog().querySelector(".avatar-crop-stage"));
    expect(p.onCancel).not.toHaveBeenCalled();
    await pressKey("Escape");
    await click(byLabel("app.close"));
    await click(buttonByText(dialog(), "app.cancel"));
    await mouseDown(document.querySelector(".avatar-crop-backdrop"));
    expect(p.onCancel).toHaveBeenCalledTimes(4);

    await view.rerender(<AvatarCropDialog {...p} uploading />);
    await pressKey("Escape");
    await mouseDown(document.querySelector(".avatar-crop-backdrop"));
    expect(p.onCancel).toHaveBeenCalledTimes(4);
    expect(save().textContent).toBe("component.avatarCropDialog.uploading");
    expect(cropperLog.props).toMatchObject({ disabled: true, stencilProps: { movable: false, resizable: false } });
  });

  it("cycles Tab and Shift+Tab among its enabled controls only", async () => {
    cropperLog.holdLoad = true;
    await mount(<AvatarCropDialog {...props()} />);
    // The opening frame moves focus to the close button; let it pass before the keys are pressed.
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    const order = ["app.close", "component.avatarCropDialog.chooseAnotherImage"];
    const tab = async (shiftKey: boolean) =>
      act(async () => {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }));
      });
    const focused = () =>
      document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "";
    byLabel("app.close").focus();
    const forward: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      await tab(false);
      forward.push(focused());
    }
    // Not ready yet: the tools and save are disabled and skipped.
    expect(forward).toEqual([order[1], "app.cancel", order[0]]);
    await tab(true);
    expect(focused()).toBe("app.cancel");
    await act(async () => cropperLog.loadNow!());
    save().focus();
    await tab(false);
    expect(focused()).toBe("app.close");
  });
});
