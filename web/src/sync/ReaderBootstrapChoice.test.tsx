import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, settle } from "../../test/renderComponent";
import {
  type Answers,
  installTableHost,
  mountView,
  unmountAll,
  signedIn,
  status,
  watchFeedback,
} from "../account/accountTestSupport";
import { ReaderAccountPanel } from "../account/ReaderAccountPanel";
import type { PublicationSummary, ReaderSyncStatusDto } from "../services/readerApi";

const SUMMARY = {
  bootstrapId: "b-1",
  localPublicationCount: 3,
  cloudPublicationCount: 5,
  filenameConflicts: [
    {
      localPublicationId: "p-dune",
      cloudPublicationId: "c-dune",
      sourceFileName: "Dune.epub",
      localTitle: "沙丘",
      cloudTitle: "Dune",
      cloudFileState: "READY",
    },
    {
      localPublicationId: "p-emma",
      cloudPublicationId: "c-emma",
      sourceFileName: "Emma.epub",
      localTitle: "爱玛",
      cloudTitle: "Emma",
      cloudFileState: "MISSING",
    },
  ],
};

function publication(id: string): PublicationSummary {
  return {
    id,
    kind: "ebook",
    format: "EPUB",
    title: id,
    author: "",
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: `/library/${id}.epub`,
    sourceFileName: `${id}.epub`,
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: [],
  };
}

const awaiting = (summary: unknown = SUMMARY): ReaderSyncStatusDto =>
  status({ phase: "AWAITING_CONFIRMATION", bootstrapSummary: summary });

let host: FakeHost;
let answers: Answers;
let feedback: ReturnType<typeof watchFeedback>;

beforeEach(() => {
  answers = {
    list_publications: () => ["p-dune", "p-emma", "p-ulysses"].map(publication),
    confirm_reader_bootstrap: () => null,
    get_reader_sync_status: () => status({ phase: "PENDING" }),
    trigger_reader_sync: () => null,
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

const confirmArgs = () =>
  host.calls.filter((call) => call.command === "confirm_reader_bootstrap").map((call) => call.args);
const block = (root: ParentNode, id: string) =>
  root.querySelector<HTMLElement>(`.reader-bootstrap-conflict[data-local-publication-id="${id}"]`)!;
async function answerEvery(root: ParentNode) {
  for (const id of ["p-dune", "p-emma"]) {
    await click(buttonByText(block(root, id), "同一本书"));
    await click(buttonByText(block(root, id), "本机当前文件"));
  }
}

describe("first-sync choice", () => {
  it("is shown only while waiting for confirmation with a summary", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={status()} />);
    expect(view.container.querySelector(".reader-bootstrap-choice")).toBeNull();
    await view.rerender(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting(null)} />);
    expect(view.container.querySelector(".reader-bootstrap-choice")).toBeNull();
    await view.rerender(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    const box = view.container.querySelector(".reader-bootstrap-choice")!;
    expect(box.textContent).toContain("逐本确认同名书籍");
    expect(box.textContent).toContain("本机 3 本、云端 5 本。");
    expect(block(view.container, "p-dune").textContent).toContain("本机《沙丘》 · 云端《Dune》");
    expect(buttonByText(block(view.container, "p-emma"), "云端文件")?.disabled).toBe(true);
    expect(buttonByText(block(view.container, "p-dune"), "云端文件")?.disabled).toBe(false);
  });

  it("chooses nothing for a pair of other content and confirms only once every pair is answered", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    const dune = block(view.container, "p-dune");
    expect(dune.querySelectorAll("button.active")).toHaveLength(0);
    expect(view.container.querySelector(".reader-bootstrap-pending")?.textContent).toContain("请为每本同名书选择");
    expect(buttonByText(view.container, "本机设置并确认")?.disabled).toBe(true);
    await click(buttonByText(dune, "同一本书"));
    await click(buttonByText(dune, "本机当前文件"));
    await click(buttonByText(block(view.container, "p-emma"), "不同书"));
    // A relation alone is no answer: the file is still to choose.
    expect(buttonByText(view.container, "云端设置并确认")?.disabled).toBe(true);
    await click(buttonByText(block(view.container, "p-emma"), "本机当前文件"));
    expect(buttonByText(view.container, "云端设置并确认")?.disabled).toBe(false);
    expect(view.container.querySelector(".reader-bootstrap-pending")).toBeNull();
    // The cloud's books are not listed before the confirmation: the page does not say there are none.
    expect(view.container.textContent).not.toContain("云端还没有书籍");
  });

  it("sends every local id and each block's answers", async () => {
    const changed = vi.fn();
    const view = await mountView(
      <ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} onAccountChanged={changed} />,
    );
    const dune = block(view.container, "p-dune");
    await click(buttonByText(dune, "不同书"));
    await click(buttonByText(dune, "本机当前文件"));
    // The warning says what goes: with the local file kept, the cloud book's history on every device as well.
    expect(dune.querySelector(".reader-bootstrap-danger")?.textContent).toContain("所有设备上的阅读记录");
    await click(buttonByText(dune, "云端文件"));
    expect(dune.querySelector(".reader-bootstrap-danger")?.textContent).toContain("之后改用云端文件");
    expect(dune.querySelector(".reader-bootstrap-danger")?.textContent).not.toContain("所有设备");
    await click(buttonByText(dune, "同一本书"));
    expect(dune.querySelector(".reader-bootstrap-danger")).toBeNull();
    expect(buttonByText(dune, "云端文件")?.className).toBe("active");
    const emma = block(view.container, "p-emma");
    await click(buttonByText(emma, "同一本书"));
    await click(buttonByText(emma, "本机当前文件"));

    await click(buttonByText(view.container, "云端设置并确认"));
    await settle();
    expect(confirmArgs()).toEqual([
      {
        input: {
          localPublicationIds: ["p-dune", "p-emma", "p-ulysses"],
          preferenceChoice: "CLOUD",
          publicationDecisions: [
            { localPublicationId: "p-dune", cloudPublicationId: "c-dune", relation: "SAME_BOOK", fileChoice: "CLOUD" },
            {
              localPublicationId: "p-emma",
              cloudPublicationId: "c-emma",
              relation: "SAME_BOOK",
              fileChoice: "CURRENT",
            },
          ],
        },
      },
    ]);
    const order = host.calls.map((call) => call.command);
    expect(order).toEqual([
      "list_publications",
      "confirm_reader_bootstrap",
      "get_reader_sync_status",
      "trigger_reader_sync",
    ]);
    expect(view.container.querySelector(".reader-bootstrap-choice")).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
    expect(feedback.toasts).toContainEqual({ message: "同步偏好已确认", tone: "success" });
  });

  it("confirms a summary without conflicts with an empty decision list and the local settings", async () => {
    const view = await mountView(
      <ReaderAccountPanel
        initialAccount={signedIn()}
        initialSyncStatus={awaiting({ localPublicationCount: 1, cloudPublicationCount: 0, filenameConflicts: [] })}
      />,
    );
    expect(view.container.querySelectorAll(".reader-bootstrap-conflict")).toHaveLength(0);
    await click(buttonByText(view.container, "本机设置并确认"));
    await settle();
    expect(confirmArgs()[0]).toEqual({
      input: {
        localPublicationIds: ["p-dune", "p-emma", "p-ulysses"],
        preferenceChoice: "LOCAL",
        publicationDecisions: [],
      },
    });
  });

  it("keeps the box and the answers after a refused confirmation, showing the service message", async () => {
    answers.confirm_reader_bootstrap = () => {
      throw "首次同步不在待确认状态";
    };
    answers.trigger_reader_sync = () => {
      throw "unused";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    await answerEvery(view.container);
    await click(buttonByText(block(view.container, "p-emma"), "不同书"));
    await click(buttonByText(view.container, "本机设置并确认"));
    await settle();
    const message = "Reader 服务未完成本次操作，请稍后重试";
    expect(view.container.querySelector(".account-error[role=alert]")?.textContent).toBe(message);
    expect(feedback.toasts).toContainEqual({ message, tone: "error" });
    expect(block(view.container, "p-emma").querySelector(".reader-bootstrap-danger")).not.toBeNull();
    expect(buttonByText(view.container, "本机设置并确认")?.disabled).toBe(false);
    expect(host.calls.map((call) => call.command)).not.toContain("trigger_reader_sync");
  });

  it("says why when the books to decide on changed meanwhile", async () => {
    answers.confirm_reader_bootstrap = () => {
      throw "BOOTSTRAP_DECISIONS_CHANGED";
    };
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    await answerEvery(view.container);
    await click(buttonByText(view.container, "本机设置并确认"));
    await settle();
    expect(view.container.querySelector(".account-error[role=alert]")?.textContent).toBe("逐书冲突已变化，请重新确认");
  });

  it("keeps the answers when a pass hides the box and the summary comes back", async () => {
    const view = await mountView(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    await click(buttonByText(block(view.container, "p-dune"), "不同书"));
    await view.rerender(
      <ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={status({ phase: "SYNCING" })} />,
    );
    expect(view.container.querySelector(".reader-bootstrap-choice")).toBeNull();
    await view.rerender(<ReaderAccountPanel initialAccount={signedIn()} initialSyncStatus={awaiting()} />);
    expect(block(view.container, "p-dune").querySelector(".reader-bootstrap-danger")).not.toBeNull();
  });
});
