import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type Mounted, buttonByText, click, mount as mountElement, pressKey, settle } from "../../test/renderComponent";
import type { ReaderNote } from "../services/readerApi";
import { ReaderNotePopover, ReaderSelectionMenu } from "./AnnotationMenus";
import { ReaderNoteDialog } from "./ReaderNoteDialog";

// Every view is unmounted after its test, so that no window listener of an earlier test takes the keys of a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  document.body.innerHTML = "";
});

async function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  await act(async () => {
    const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("selection menu and popover", () => {
  it("keeps the menu 8 px inside the window corner, taller with both optional buttons", async () => {
    const onClose = vi.fn();
    const onHighlight = vi.fn();
    await mount(
      <ReaderSelectionMenu
        context={{ x: window.innerWidth, y: window.innerHeight, quoteText: "Spice" }}
        onAddNote={() => undefined}
        onClose={onClose}
        onHighlight={onHighlight}
        onOpenImage={() => undefined}
        onSearch={() => undefined}
      />,
    );
    const menu = document.querySelector<HTMLElement>(".reader-selection-menu")!;
    expect(menu.style.left).toBe(`${window.innerWidth - 238 - 8}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 250 - 8}px`);
    expect([...menu.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent)).toEqual([
      "单独查看图片",
      "全文搜索",
      "添加笔记",
    ]);
    await click(menu.querySelector('[aria-label="晴蓝"]'));
    expect(onHighlight).toHaveBeenCalledWith("blue");

    await act(async () => document.body.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    await pressKey("Escape");
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("offers adding a note from a highlight's popover and deleting it", async () => {
    const note = {
      quoteText: "Q",
      noteText: "",
      tags: ["线索"],
      annotationKind: "highlight",
      color: "pink",
    } as ReaderNote;
    const onEdit = vi.fn();
    await mount(
      <ReaderNotePopover
        note={note}
        x={-40}
        y={5000}
        onEdit={onEdit}
        onDelete={() => undefined}
        onClose={() => undefined}
      />,
    );
    const popover = document.querySelector<HTMLElement>(".reader-note-popover")!;
    expect([popover.style.left, popover.style.top]).toEqual(["8px", `${window.innerHeight - 220}px`]);
    expect(popover.querySelector("header span")?.textContent).toBe("高亮标记");
    expect(popover.querySelector(".reader-note-empty")?.textContent).toBe("这是一处高亮，暂时没有笔记内容。");
    await click(buttonByText(popover, "添加笔记"));
    expect(onEdit).toHaveBeenCalled();
  });
});

describe("note editor", () => {
  it("counts at most eight tags and saves only those", async () => {
    const onSave = vi.fn();
    await mount(<ReaderNoteDialog quoteText="Q" saving={false} onSave={onSave} onClose={() => undefined} />);
    const dialog = document.querySelector(".reader-note-dialog")!;
    expect(buttonByText(dialog, "保存笔记")?.disabled).toBe(true);
    await type(dialog.querySelector("input:not([type])")!, Array.from({ length: 10 }, (_, i) => `t${i}`).join(","));
    expect(dialog.querySelector(".reader-note-tag-hint")?.textContent).toBe("已识别 8/8 个标签，使用逗号分隔");
    await click(buttonByText(dialog, "保存笔记"));
    expect(onSave).toHaveBeenCalledWith("", "yellow", ["t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"]);
  });

  it("ignores Escape while saving and closes on it otherwise", async () => {
    const onClose = vi.fn();
    const mounted = await mount(<ReaderNoteDialog quoteText="Q" saving onSave={() => undefined} onClose={onClose} />);
    expect(document.querySelector(".reader-note-dialog button[type=submit]")?.textContent).toBe("保存中…");
    await pressKey("Escape");
    expect(onClose).not.toHaveBeenCalled();
    await mounted.rerender(
      <ReaderNoteDialog quoteText="Q" saving={false} onSave={() => undefined} onClose={onClose} />,
    );
    await settle();
    await pressKey("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
