import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { type Mounted, buttonByText, click, mount as mountElement, settle } from "../../test/renderComponent";
import { AppConfirmDialog } from "../ui/AppConfirmDialog";
import { ToastViewport } from "../ui/ToastViewport";
import type { ReaderNote } from "../services/readerApi";
import { ReaderNotesPage } from "./ReaderNotesPage";

// Every view is unmounted after its test, so that no listener of an earlier test answers in a later one.
const mounted: Mounted[] = [];
const mount = async (element: Parameters<typeof mountElement>[0]) => {
  const view = await mountElement(element);
  mounted.push(view);
  return view;
};

function note(id: string, extra: Partial<ReaderNote> = {}): ReaderNote {
  return {
    id,
    publicationId: "p-dune",
    publicationType: "ebook",
    format: "EPUB",
    publicationTitle: "沙丘",
    publicationAuthor: "Frank Herbert",
    coverPath: null,
    annotationKind: "note",
    targetKind: "text",
    locatorJson: '{"href":"c1.xhtml#x","sectionIndex":0,"cfi":"/6/2"}',
    quoteText: "Fear is the mind-killer.",
    noteText: "恐惧",
    tags: [],
    imagePath: null,
    color: "yellow",
    createdAt: "2026-01-01T10:00:00Z",
    updatedAt: "2026-01-02T10:00:00Z",
    inLibrary: true,
    ...extra,
  };
}

const NOTES: ReaderNote[] = [
  note("n1", { tags: ["人物"] }),
  note("n2", {
    publicationId: "p-emma",
    publicationTitle: "爱玛",
    publicationAuthor: "Jane Austen",
    annotationKind: "highlight",
    noteText: "",
    quoteText: "Handsome, clever, and rich",
    inLibrary: false,
  }),
  note("n3", { annotationKind: "highlight", noteText: "", quoteText: "Spice", tags: ["线索"] }),
];

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let stored: ReaderNote[];

beforeEach(() => {
  window.localStorage.clear();
  // The host's notes: saves and deletes change what the next listing gives, as they do in the host.
  stored = NOTES.map((entry) => ({ ...entry }));
  answers = {
    list_reader_notes: () => stored.map((entry) => ({ ...entry })),
    save_reader_note: ({ input }) => {
      const saved = { ...stored.find((entry) => entry.id === (input as ReaderNote).id), ...(input as ReaderNote) };
      stored = stored.map((entry) => (entry.id === saved.id ? saved : entry));
      return saved;
    },
    delete_reader_note: ({ noteId }) => {
      stored = stored.filter((entry) => entry.id !== noteId);
      return null;
    },
  };
  host = installFakeHost((command, args) => answers[command]?.(args) ?? null);
});

afterEach(async () => {
  for (const view of mounted.splice(0)) await view.unmount();
  removeFakeHost();
  document.body.innerHTML = "";
});

const calls = (command: string) => host.calls.filter((call) => call.command === command);
const shownIds = () => [...document.querySelectorAll<HTMLElement>(".note-card")].map((card) => card.dataset.noteId);
const cardOf = (id: string) => document.querySelector<HTMLElement>(`.note-card[data-note-id="${id}"]`)!;
const toasts = () => [...document.querySelectorAll(".toast-message")].map((toast) => toast.textContent);

async function openPage() {
  const mounted = await mount(
    <>
      <ReaderNotesPage />
      <AppConfirmDialog />
      <ToastViewport />
    </>,
  );
  await settle();
  return mounted;
}

async function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  await act(async () => {
    const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
}

async function answerConfirmation(yes: boolean) {
  await settle();
  const dialog = document.querySelector('[role="alertdialog"]')!;
  const question = dialog.querySelector(".confirm-message")?.textContent;
  await click(buttonByText(dialog, yes ? "继续" : "取消"));
  await settle();
  return question;
}

describe("notes page", () => {
  it("lists, counts and filters the notes by kind, tag and text (a tag found by search too)", async () => {
    const { container } = await openPage();
    expect(shownIds()).toEqual(["n1", "n2", "n3"]);
    expect(container.querySelector(".notes-counts")?.textContent).toBe("2部作品1条笔记2处高亮");

    await click(buttonByText(container.querySelector(".notes-toolbar")!, "高亮"));
    expect(shownIds()).toEqual(["n2", "n3"]);
    await click(buttonByText(container.querySelector(".notes-toolbar")!, "全部"));

    await click(buttonByText(container.querySelector(".notes-tag-bar")!, "#线索"));
    expect(shownIds()).toEqual(["n3"]);
    await click(buttonByText(container.querySelector(".notes-tag-bar")!, "#线索"));
    expect(shownIds()).toEqual(["n1", "n2", "n3"]);

    const search = container.querySelector<HTMLInputElement>('input[type="search"]')!;
    await type(search, "人物");
    expect(shownIds()).toEqual(["n1"]);
    await type(search, "JANE");
    expect(shownIds()).toEqual(["n2"]);
    await type(search, "nothing like this");
    expect(container.querySelector(".notes-empty h2")?.textContent).toBe("没有匹配的笔记");
    expect(container.querySelector(".stats-share-fab")).toBeNull();
  });

  it("groups by publication, marks a removed one and offers no way back to it; the view is remembered", async () => {
    const { container } = await openPage();
    await click(buttonByText(container.querySelector(".notes-toolbar")!, "按作品"));
    const groups = [...container.querySelectorAll<HTMLElement>(".note-group")];
    expect(groups.map((group) => group.dataset.groupId)).toEqual(["p-dune", "p-emma"]);
    expect(groups[0].querySelector("small")?.textContent).toBe("Frank Herbert · 2 条标注");
    expect(groups[1].querySelector(".note-group-removed")?.textContent).toBe("已移出书架");
    expect(buttonByText(cardOf("n2"), "回到阅读")).toBeUndefined();
    expect(window.localStorage.getItem("brelm-reader:notes-view")).toBe("works");

    await click(groups[0].querySelector(".note-group-heading"));
    expect(shownIds()).toEqual(["n2"]);
  });

  it("keeps the newest answer when an older load finishes last", async () => {
    let release: (value: ReaderNote[]) => void = () => undefined;
    let first = true;
    answers.list_reader_notes = () => {
      if (!first) return [note("fresh")];
      first = false;
      return new Promise<ReaderNote[]>((resolve) => (release = resolve));
    };
    await openPage();
    await act(async () => host.deliver("reader-notes-changed", { noteId: "fresh" }));
    await settle();
    expect(shownIds()).toEqual(["fresh"]);
    await act(async () => release([note("stale")]));
    await settle();
    expect(shownIds()).toEqual(["fresh"]);
  });

  it("edits a highlight into a note and keeps a cleared note a note", async () => {
    await openPage();
    await click(buttonByText(cardOf("n3"), "编辑"));
    const dialog = document.querySelector(".reader-note-dialog")!;
    expect(dialog.querySelector("h2")?.textContent).toBe("编辑标注");
    await type(dialog.querySelector("textarea")!, "  香料  ");
    await click(buttonByText(dialog, "保存笔记"));
    await settle();
    // Exactly the save record: the stored-only members (times, paths, inLibrary) are not sent back.
    expect(calls("save_reader_note")[0].args.input).toEqual({
      id: "n3",
      publicationId: "p-dune",
      publicationType: "ebook",
      format: "EPUB",
      publicationTitle: "沙丘",
      publicationAuthor: "Frank Herbert",
      annotationKind: "note",
      targetKind: "text",
      locatorJson: NOTES[2].locatorJson,
      quoteText: "Spice",
      noteText: "香料",
      tags: ["线索"],
      color: "yellow",
    });
    expect(cardOf("n3").querySelector(".note-card-text")?.textContent).toBe("香料");
    expect(toasts()).toContain("笔记已更新");

    await click(buttonByText(cardOf("n1"), "编辑"));
    const again = document.querySelector(".reader-note-dialog")!;
    await type(again.querySelector("textarea")!, "");
    await type(again.querySelector<HTMLInputElement>("input:not([type])")!, "");
    expect(buttonByText(again, "保存笔记")?.disabled).toBe(true);
    // Another colour alone may be saved: the note keeps its kind with an empty text.
    await click(again.querySelector('input[value="blue"]'));
    await click(buttonByText(again, "保存笔记"));
    await settle();
    expect(calls("save_reader_note")[1].args.input).toMatchObject({
      id: "n1",
      noteText: "",
      color: "blue",
      annotationKind: "note",
    });
  });

  it("shows a failed save and keeps the editor open", async () => {
    answers.save_reader_note = () => Promise.reject("笔记内容超过允许长度");
    await openPage();
    await click(buttonByText(cardOf("n1"), "编辑"));
    await type(document.querySelector<HTMLTextAreaElement>(".reader-note-dialog textarea")!, "x");
    await click(buttonByText(document.querySelector(".reader-note-dialog")!, "保存笔记"));
    await settle();
    expect(toasts()).toContain("笔记保存失败：笔记内容超过允许长度");
    expect(document.querySelector(".reader-note-dialog")).not.toBeNull();
  });

  it("deletes a note only after the confirmation", async () => {
    await openPage();
    await click(buttonByText(cardOf("n2"), "删除"));
    expect(await answerConfirmation(false)).toBe("删除《爱玛》的这条高亮？");
    expect(calls("delete_reader_note")).toHaveLength(0);

    await click(buttonByText(cardOf("n2"), "删除"));
    await answerConfirmation(true);
    expect(calls("delete_reader_note").map((call) => call.args)).toEqual([{ noteId: "n2" }]);
    expect(shownIds()).toEqual(["n1", "n3"]);
  });

  it("goes back to the chapter start after the confirmation", async () => {
    await openPage();
    await click(buttonByText(cardOf("n1"), "回到阅读"));
    await answerConfirmation(true);
    const [open] = calls("open_reader_window");
    expect(open.args.publicationId).toBe("p-dune");
    expect(JSON.parse(open.args.locatorJson as string)).toEqual({
      href: "c1.xhtml",
      sectionIndex: 0,
      chapterStart: true,
    });
  });

  it("opens a page note's details and its image with zoom and rotation", async () => {
    stored = [
      note("p1", {
        publicationTitle: "海贼",
        format: "DIR",
        targetKind: "page",
        locatorJson: '{"pageIndex":2}',
        imagePath: "/data/note-images/p1.png",
        quoteText: "",
      }),
    ];
    await openPage();
    await click(cardOf("p1").querySelector(".note-card-open"));
    const details = document.querySelector(".note-detail-dialog")!;
    expect(details.querySelector("header p")?.textContent).toBe("Frank Herbert · 图片文件夹 · 第 3 页");
    expect(details.querySelector("blockquote")?.textContent).toBe("第 3 页");
    await click(details.querySelector(".note-detail-image"));
    const viewer = document.querySelector(".comic-image-viewer")!;
    const image = viewer.querySelector("img")!;
    expect(image.alt).toBe("海贼 · 第 3 页");
    expect(image.getAttribute("src")).toBe("asset://localhost/data/note-images/p1.png");
    for (let step = 0; step < 40; step += 1) await click(viewer.querySelector('button[aria-label="放大"]'));
    expect(viewer.textContent).toContain("500%");
    await click(viewer.querySelector('button[aria-label="向右旋转"]'));
    expect(image.style.transform).toBe("scale(5) rotate(90deg)");
    await click(buttonByText(viewer, "复位"));
    expect(image.style.transform).toBe("scale(1) rotate(0deg)");
    await click(image);
    expect(document.querySelector(".comic-image-viewer")).toBeNull();
  });

  it("exports the chosen notes to Markdown through the save dialog", async () => {
    answers["plugin:dialog|save"] = () => "/home/reader/沙丘.md";
    answers.export_reader_notes_markdown = ({ noteIds }) => (noteIds as string[]).length;
    const { container } = await openPage();
    await click(buttonByText(container.querySelector(".notes-toolbar")!, "导出"));
    const dialog = document.querySelector(".notes-export-dialog")!;
    expect(dialog.querySelector(".notes-export-count")?.textContent).toBe("已选择 3 条");

    // One publication left: its title is the proposed file name.
    await click(dialog.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[1]);
    expect(dialog.querySelector(".notes-export-count")?.textContent).toBe("已选择 2 条");
    await click(buttonByText(dialog, "导出所选"));
    await settle();
    const [save] = calls("plugin:dialog|save");
    expect(String(save.args.defaultPath)).toMatch(/^沙丘/);
    expect(calls("export_reader_notes_markdown")[0].args).toEqual({
      path: "/home/reader/沙丘.md",
      publicationId: null,
      noteIds: ["n1", "n3"],
    });
    expect(toasts()).toContain("已导出 2 条笔记：/home/reader/沙丘.md");
    expect(document.querySelector(".notes-export-dialog")).toBeNull();
  });

  it("changes nothing when the save dialog is closed and reports a failed export", async () => {
    answers["plugin:dialog|save"] = () => null;
    const { container } = await openPage();
    await click(buttonByText(container.querySelector(".notes-toolbar")!, "导出"));
    const dialog = document.querySelector(".notes-export-dialog")!;
    await click(buttonByText(dialog, "按条目"));
    await click(buttonByText(dialog, "清空"));
    expect(buttonByText(dialog, "导出所选")?.disabled).toBe(true);
    await click(dialog.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[0]);
    await click(dialog.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[2]);
    await click(buttonByText(dialog, "导出所选"));
    await settle();
    expect(String(calls("plugin:dialog|save")[0].args.defaultPath)).toMatch(/^所选阅读笔记/);
    expect(calls("export_reader_notes_markdown")).toHaveLength(0);
    expect(document.querySelector(".notes-export-dialog")).not.toBeNull();

    answers["plugin:dialog|save"] = () => "/tmp/x.md";
    answers.export_reader_notes_markdown = () => Promise.reject("导出目录不存在");
    await click(buttonByText(dialog, "导出所选"));
    await settle();
    expect(toasts()).toContain("笔记导出失败：导出目录不存在");
  });
});
