import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, mount } from "../../test/renderComponent";
import { AppRail, type AppRailProps } from "./AppRail";
import { BookCard, type BookCardProps, sameCardProps } from "./BookCard";
import { cloudProjection } from "./cloudTestSupport";
import { mergeCloudItems } from "./cloudLibrary";
import { itemFlags, type ShownItem } from "./libraryView";

afterEach(() => {
  removeFakeHost();
  document.body.innerHTML = "";
});

const book: ShownItem = {
  id: "p1",
  type: "ebook",
  format: "EPUB",
  title: "沙丘",
  author: "",
  progress: 40,
  detail: "",
  coverPath: "/covers/a.jpg",
  sourcePath: "",
  sourceFileName: "",
  pageCount: null,
  createdAt: "",
  lastOpenedAt: null,
  shelfIds: [],
  palette: { background: "#000", foreground: "#fff", accent: "#888" },
};

function cardProps(extra: Partial<BookCardProps> = {}): BookCardProps {
  return {
    item: book,
    flags: {
      open: false,
      localRecord: true,
      localFiles: true,
      inCloud: false,
      transferable: false,
      transferring: false,
      cloudOnly: false,
    },
    label: { isDefault: true, color: "#8A948E", icon: "folder", text: "未分类" },
    listView: false,
    opening: false,
    selected: false,
    selectionMode: false,
    onOpen: vi.fn(),
    onContextMenu: vi.fn(),
    onCloudAction: vi.fn(),
    onKeyNavigate: vi.fn(),
    ...extra,
  };
}

describe("book card", () => {
  it("falls back to the placeholder for a broken cover until the cover path changes", async () => {
    installFakeHost();
    const { container, rerender, unmount } = await mount(<BookCard {...cardProps()} />);
    const image = () => container.querySelector("img");
    expect(image()?.getAttribute("src")).toBe("asset://localhost/covers/a.jpg?box=154x216");
    expect(container.querySelector(".book-card-cover-author")?.textContent).toBe("未知作者");
    await act(async () => void image()!.dispatchEvent(new Event("error")));
    expect(image()).toBeNull();
    expect(container.querySelector(".book-card-format")?.textContent).toBe("EPUB");

    await rerender(<BookCard {...cardProps({ item: { ...book, progress: 41 } })} />);
    expect(image()).toBeNull();
    await rerender(<BookCard {...cardProps({ item: { ...book, coverPath: "/covers/b.jpg" } })} />);
    expect(image()?.getAttribute("src")).toBe("asset://localhost/covers/b.jpg?box=154x216");
    await unmount();
  });

  it("shows a book whose file was retired as unavailable and still hands a press on", async () => {
    const flags = { ...cardProps().flags, localFiles: false };
    const onOpen = vi.fn();
    const { container, unmount } = await mount(<BookCard {...cardProps({ flags, onOpen })} />);
    const card = container.querySelector<HTMLElement>(".book-card")!;
    expect(card.dataset.unavailable).toBe("true");
    expect(container.querySelector(".book-card-dim")).not.toBeNull();
    const button = container.querySelector<HTMLButtonElement>(".book-card-open")!;
    expect(button.getAttribute("aria-label")).toContain("沙丘");
    await click(button);
    expect(onOpen).toHaveBeenCalledTimes(1);
    await unmount();
  });

  it("names its open button by what a click does, and locks a book open in the reader during selection", async () => {
    const { container, rerender, unmount } = await mount(<BookCard {...cardProps()} />);
    const button = () => container.querySelector<HTMLButtonElement>(".book-card-open")!;
    expect(button().getAttribute("aria-label")).toBe("打开书籍《沙丘》");
    const open = { ...cardProps().flags, open: true };
    await rerender(<BookCard {...cardProps({ flags: open, selectionMode: true })} />);
    expect(button().getAttribute("aria-label")).toBe("选择《沙丘》");
    expect(button().disabled).toBe(true);
    expect(container.querySelector(".book-card-badge")?.textContent).toBe("阅读中");
    await unmount();
  });
});

describe("book card of a failed upload", () => {
  // The upload went half way before the server refused it; the host ended the task failed with the refusal's key.
  it.each([
    ["UPLOAD_EXPIRED", "上传已过期，请重新上传"],
    ["QUOTA_EXCEEDED", "云空间不足，请清理文件或联系管理员调整配额"],
  ])("says %s in the interface's words, without a percentage, and offers the retry", async (errorKey, words) => {
    const [item] = mergeCloudItems(
      [book],
      [cloudProjection("c1", { localPublicationId: "p1", localReady: true, cloudFileState: "NONE" })],
      [
        {
          taskId: "t1",
          cloudPublicationId: "c1",
          direction: "UPLOAD",
          state: "ERROR",
          bytesTotal: 200,
          bytesCompleted: 112,
          errorKey,
          updatedAt: "2026-01-01T00:00:00Z",
        },
      ],
    );
    const onCloudAction = vi.fn();
    const props = cardProps({ item, flags: itemFlags(item, new Set()), onCloudAction });
    const { container, unmount } = await mount(<BookCard {...props} />);
    expect(container.querySelector(".book-card-upload")).toBeNull();
    expect(container.textContent).not.toContain("56%");
    const button = container.querySelector<HTMLButtonElement>(".book-card-cloud")!;
    expect(button.textContent).toBe(`上次上传失败，仍在等待，点击重试：${words}`);
    await click(button);
    expect(onCloudAction).toHaveBeenCalledWith(item);
    await unmount();
  });
});

function railProps(extra: Partial<AppRailProps> = {}): AppRailProps {
  return {
    page: "library",
    kind: "ebook",
    shelf: "all",
    shelves: [],
    shelfCounts: { all: 3, uncategorized: 2 },
    kindCounts: { ebook: 3, comic: 0 },
    onNavigate: vi.fn(),
    onSelectKind: vi.fn(),
    onSelectShelf: vi.fn(),
    onCreateShelf: vi.fn(),
    onRenameShelf: vi.fn(),
    onDeleteShelf: vi.fn(),
    ...extra,
  };
}

describe("book card memo", () => {
  // The page makes flags and labels afresh on every render; equal contents must not re-render the card, and any
  // change of what it shows or calls must.
  const base = cardProps();
  it.each<[string, Partial<BookCardProps>, boolean]>([
    ["fresh but equal flags and label", { flags: { ...base.flags }, label: { ...base.label } }, true],
    ["a flag changed", { flags: { ...base.flags, open: true } }, false],
    ["the label text changed", { label: { ...base.label, text: "小说" } }, false],
    ["another item", { item: { ...book } }, false],
    ["selected", { selected: true }, false],
    ["another open handler", { onOpen: vi.fn() }, false],
  ])("%s", (_, change, same) => {
    expect(sameCardProps(base, { ...base, ...change })).toBe(same);
  });
});

describe("side rail", () => {
  it("shows only all, uncategorized and the new entry without shelves, and the account's initial", async () => {
    const { container, rerender, unmount } = await mount(<AppRail {...railProps()} />);
    const shelfSection = container.querySelector(".rail-shelves")!;
    expect([...shelfSection.querySelectorAll("button")].map((button) => button.textContent)).toEqual([
      "全部书籍3",
      "未分类2",
      "＋新建分类",
    ]);
    expect(buttonByText(container, "登录账号")!.querySelector(".rail-avatar svg")).not.toBeNull();
    await rerender(<AppRail {...railProps({ account: { signedIn: true, displayName: "", username: "" } })} />);
    expect(container.querySelector(".rail-avatar")?.textContent).toBe("U");
    await rerender(<AppRail {...railProps({ account: { signedIn: true, displayName: null, username: "zoe" } })} />);
    expect(container.querySelector(".rail-avatar")?.textContent).toBe("Z");
    await unmount();
  });

  it("opens a shelf's menu from its button and renames or deletes from it", async () => {
    const shelf = {
      id: "s1",
      name: "经典",
      color: "#D47763",
      icon: "star",
      publicationType: "ebook" as const,
      createdAt: "",
      updatedAt: "",
    };
    const props = railProps({ shelves: [shelf], shelfCounts: { all: 3, uncategorized: 2 } });
    const { container, unmount } = await mount(<AppRail {...props} />);
    // A shelf without a count answer shows 0.
    expect(container.querySelector('[data-shelf-id="s1"] .rail-count')?.textContent).toBe("0");
    const menuButton = container.querySelector('button[aria-label="管理分类：经典"]')!;
    await click(menuButton);
    await click(buttonByText(container.querySelector(".rail-shelf-menu")!, "重命名"));
    expect(props.onRenameShelf).toHaveBeenCalledWith(shelf);
    expect(container.querySelector(".rail-shelf-menu")).toBeNull();
    await click(menuButton);
    await click(menuButton);
    expect(container.querySelector(".rail-shelf-menu")).toBeNull();
    await click(menuButton);
    await click(buttonByText(container.querySelector(".rail-shelf-menu")!, "删除分类"));
    expect(props.onDeleteShelf).toHaveBeenCalledWith(shelf);
    await unmount();
  });
});
