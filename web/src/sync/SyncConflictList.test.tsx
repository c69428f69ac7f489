import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type FakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, settle } from "../../test/renderComponent";
import { type Answers, installTableHost, mountView, unmountAll, signedIn, status } from "../account/accountTestSupport";
import type { ReaderSyncConflictDto } from "../services/readerApi";
import { SidebarSyncStatus } from "./SidebarSyncStatus";

const conflict = (over: Partial<ReaderSyncConflictDto>): ReaderSyncConflictDto => ({
  conflictId: "k",
  entityType: "PROGRESS",
  entityId: "c1",
  conflictKind: "PUSH_CONFLICT",
  resolutionEventId: null,
  resolutionStatus: null,
  resolutionErrorKey: null,
  localJson: null,
  remoteJson: "{}",
  serverSeq: 3,
  createdAt: "2026-01-01T00:00:00Z",
  ...over,
});

const REFUSED = conflict({ conflictId: "k-refused", resolutionEventId: "e1", resolutionStatus: "REJECTED" });
const AUTOMATIC = conflict({ conflictId: "k-auto", entityType: "ANNOTATION" });
const UNKNOWN = conflict({ conflictId: "k-unknown", entityType: "BOOKMARK" });
const NAME = conflict({ conflictId: "k-name", entityType: "PUBLICATION", conflictKind: "FILENAME_CONFLICT" });
const SET_ASIDE = conflict({ conflictId: "k-aside", entityType: "MYSTERY", conflictKind: "REMOTE_CHANGE_INVALID" });

let host: FakeHost;
let answers: Answers;
let listed: ReaderSyncConflictDto[];

beforeEach(() => {
  listed = [REFUSED, AUTOMATIC, UNKNOWN, NAME, SET_ASIDE];
  answers = {
    current_reader_publication_id: () => null,
    list_reader_sync_conflicts: () => listed,
    resolve_reader_progress_conflict: () => {
      listed = listed.filter((c) => c.conflictId !== "k-refused");
      return null;
    },
  };
  host = installTableHost(answers);
});

afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
});

async function openPanel(count: number) {
  const view = await mountView(
    <SidebarSyncStatus
      account={signedIn()}
      status={status({ phase: "CONFLICT", actionRequiredConflictCount: count })}
      onOpenAccount={() => undefined}
    />,
  );
  await click(view.container.querySelector(".sidebar-sync-status"));
  await settle();
  return view;
}

const row = (root: ParentNode, id: string) => root.querySelector<HTMLElement>(`[data-conflict="${id}"]`);

describe("conflicts only the user can settle", () => {
  it("lists refused choices, name clashes and kinds without a rule, with the choices each kind has", async () => {
    const view = await openPanel(3);
    expect(row(view.container, "k-auto")).toBeNull();
    expect(row(view.container, "k-aside")).toBeNull();
    const refused = row(view.container, "k-refused")!;
    expect(refused.textContent).toContain("阅读进度");
    expect(refused.textContent).toContain("云端未接受上次的选择");
    expect(buttonByText(refused, "保留本机")).not.toBeNull();
    expect(buttonByText(row(view.container, "k-name")!, "采用云端")).not.toBeNull();
    const unknown = row(view.container, "k-unknown")!;
    expect(unknown.textContent).toContain("等待下次同步处理");
    expect(unknown.querySelector("button")).toBeNull();
  });

  it("sends the choice to the kind's command and reads the list again", async () => {
    const view = await openPanel(3);
    await click(buttonByText(row(view.container, "k-refused")!, "采用云端"));
    await settle();
    const sent = host.calls.filter((c) => c.command === "resolve_reader_progress_conflict").map((c) => c.args);
    expect(sent).toEqual([{ conflictId: "k-refused", resolution: "REMOTE" }]);
    expect(row(view.container, "k-refused")).toBeNull();
    expect(row(view.container, "k-name")).not.toBeNull();
  });

  it("shows a refused resolution in its row and keeps the list", async () => {
    answers.resolve_reader_publication_conflict = () => {
      throw "SYNC_PENDING_BEFORE_RESOLUTION";
    };
    const view = await openPanel(3);
    await click(buttonByText(row(view.container, "k-name")!, "保留本机"));
    await settle();
    expect(row(view.container, "k-name")!.querySelector("[role=alert]")?.textContent).toBeTruthy();
    expect(row(view.container, "k-refused")).not.toBeNull();
  });

  it("reads nothing while the status counts no such conflict", async () => {
    const view = await openPanel(0);
    expect(view.container.querySelector(".sync-conflicts")).toBeNull();
    expect(host.calls.some((c) => c.command === "list_reader_sync_conflicts")).toBe(false);
  });
});
