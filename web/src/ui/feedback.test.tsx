import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buttonByText, click, mount, pressKey } from "../../test/renderComponent";
import { AppConfirmDialog } from "./AppConfirmDialog";
import { ToastViewport } from "./ToastViewport";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { applyLanguage } from "../i18n/i18n";
import { confirmAction, notify, showToast, showTranslatedToast } from "./feedback";
import { useModalFocusTrap } from "./useModalFocusTrap";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const shown = () =>
  [...document.querySelectorAll<HTMLElement>('[data-testid="toast"]')].map(
    (toast) => `${toast.querySelector(".toast-message")?.textContent}:${toast.dataset.phase}`,
  );
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const frames = () => act(async () => void vi.advanceTimersByTime(50));

describe("toasts", () => {
  it("keeps the last four, replaces a repeated message and leaves after its duration", async () => {
    const { unmount } = await mount(<ToastViewport />);
    await act(async () => {
      for (const message of ["one", "two", "three", "four", "five"]) showToast(message);
      showToast("   ");
    });
    expect(shown()).toEqual(["two:entering", "three:entering", "four:entering", "five:entering"]);
    await advance(200);
    expect(shown()).toEqual(["two:visible", "three:visible", "four:visible", "five:visible"]);

    // "three" again: one toast, moved to the end, with its timer started afresh.
    await advance(3_000);
    await act(async () => showToast("three", "info"));
    await advance(400 + 130);
    expect(shown()).toEqual(["three:visible"]);
    // Still there 3,530 ms after the repeat, long after its first timer would have run out.
    await advance(3_000);
    expect(shown()).toEqual(["three:visible"]);
    await advance(70 + 130);
    expect(shown()).toEqual([]);
    await unmount();
  });

  it("gives a toast of no duration 200 ms, leaves on a click, and reads failures as errors", async () => {
    const { unmount } = await mount(<ToastViewport />);
    await act(async () => showToast("brief", "success", 0));
    await advance(200);
    expect(shown()).toEqual(["brief:exiting"]);
    await advance(130);
    expect(shown()).toEqual([]);

    await act(async () => {
      notify("删除失败：磁盘已满");
      notify("Could not open the book");
      notify("已删除 2 项");
    });
    const tones = [...document.querySelectorAll('[data-testid="toast"]')].map((toast) => toast.className);
    expect(tones).toEqual(["toast tone-error", "toast tone-error", "toast tone-success"]);
    await click(document.querySelector('[data-testid="toast"]'));
    expect(shown()[0]).toBe("删除失败：磁盘已满:exiting");
    await unmount();
  });

  it("reads a catalogue toast in the language switched to while it shows; a plain text stays as given", async () => {
    window.localStorage.setItem(STORAGE_KEYS.language, "en-US");
    try {
      const { unmount } = await mount(<ToastViewport />);
      await act(async () => {
        showTranslatedToast("component.readerAccountPanel.signedOutOfReader");
        showToast("as given");
      });
      expect(shown()).toEqual(["Signed out of Reader:entering", "as given:entering"]);
      // The sign-out brings back the device's own language, Simplified Chinese.
      await act(async () => {
        window.localStorage.removeItem(STORAGE_KEYS.language);
        applyLanguage();
      });
      expect(shown()).toEqual(["已退出 Reader 账户:entering", "as given:entering"]);
      await unmount();
    } finally {
      window.localStorage.removeItem(STORAGE_KEYS.language);
    }
  });
});

function Trap() {
  useModalFocusTrap();
  return null;
}

describe("confirmations", () => {
  it("asks queued questions one at a time and returns focus to the button that asked", async () => {
    const { container, unmount } = await mount(
      <>
        <Trap />
        <button type="button">ask</button>
        <AppConfirmDialog />
      </>,
    );
    const asker = buttonByText(container, "ask")!;
    asker.focus();
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    await act(async () => {
      first = confirmAction("first question");
      second = confirmAction("second question");
    });
    const dialog = () => document.querySelector('[role="alertdialog"]');
    expect(dialog()?.textContent).toContain("first question");
    await frames();
    expect(document.activeElement?.textContent).toBe("取消");

    await pressKey("Escape", document.activeElement!);
    await expect(first).resolves.toBe(false);
    await frames();
    expect(dialog()?.textContent).toContain("second question");
    await click(buttonByText(dialog()!, "继续"));
    await expect(second).resolves.toBe(true);
    await frames();
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(asker);
    await unmount();
  });

  it("answers no when nobody can show the question or the host goes away", async () => {
    await expect(confirmAction("unseen")).resolves.toBe(false);
    const { unmount } = await mount(<AppConfirmDialog />);
    let pending!: Promise<boolean>;
    await act(async () => {
      pending = confirmAction("left open");
    });
    await unmount();
    await expect(pending).resolves.toBe(false);
  });
});
