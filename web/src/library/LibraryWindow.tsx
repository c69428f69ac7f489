// The library window as a whole: the side rail, the library page and the window's overlays. It owns the window's
// library data (publications, shelves, the publications open in the reader), reloads it after every action, and
// carries out the actions the rail and the page report.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { describeError } from "../errors/errorMessages";
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../import/hostErrorText";
import { type ImportController, LibraryImport } from "../import/LibraryImport";
import { PublicationExportStatus } from "../notes/PublicationExportStatus";
import { ReaderNotesPage } from "../notes/ReaderNotesPage";
import { AddPublicationDialog } from "../online/AddPublicationDialog";
import { ReadingDetailsPage } from "../notes/ReadingDetailsPage";
import { ReadingStatsPage } from "../notes/ReadingStatsPage";
import { AccountPage } from "../account/AccountPage";
import {
  type CloudPublicationProjectionDto,
  type PublicationType,
  type ReaderTransferTaskDto,
  type Shelf,
  accountSession,
  isCurrentAccountSession,
  readerApi,
} from "../services/readerApi";
import { SettingsPage } from "../settings/SettingsPage";
import { SidebarSyncStatus } from "../sync/SidebarSyncStatus";
import { useAccountSyncFeed } from "../sync/useAccountSyncFeed";
import { AppConfirmDialog } from "./AppConfirmDialog";
import { AppRail, type ShellPage } from "./AppRail";
import { installCoverShadows } from "./coverShadow";
import { LibraryPage, type LibraryPageActions } from "./LibraryPage";
import { ShelfDialog, type ShelfDraft } from "./ShelfDialog";
import { ToastViewport } from "./ToastViewport";
import { useLibraryWindowShell } from "./useLibraryWindowShell";
import { WindowTitleBar } from "./WindowTitleBar";
import { transferEndNotice } from "./transferNotices";
import { notify } from "./feedback";
import * as actions from "./libraryActions";
import * as cloudActions from "./cloudActions";
import {
  CLOUD_ITEM_PREFIX,
  CoverRefresh,
  endedTransfers,
  hasMovingTask,
  isCloudOnlyItem,
  mergeCloudItems,
} from "./cloudLibrary";
import { type ShelfSelection, type ShownItem, shelfCountsOf } from "./libraryView";
import "./library.css";

type ShelfDialogState = { mode: "create"; initial: ShelfDraft } | { mode: "rename"; shelf: Shelf; initial: ShelfDraft };

const OPENING_MIN_MS = 180;
// How often the transfer list is read: often while something moves, else now and then.
const TASK_POLL_MOVING_MS = 1_500;
const TASK_POLL_IDLE_MS = 30_000;
const FULL_RELOAD_MS = 30_000;

/** Start-up timing marks for the profiler; a missing bootstrap mark (or no timing interface) is no failure. */
function markLibraryReady(): void {
  try {
    performance.mark("brelm-library-ready");
    performance.measure("brelm-startup-to-library", "brelm-app-bootstrap");
  } catch {
    // Without the bootstrap mark there is nothing to measure from.
  }
}

export function LibraryWindow({ onReady }: { onReady?: () => void }) {
  const [page, setPage] = useState<ShellPage>("library");
  const [kind, setKind] = useState<PublicationType>("ebook");
  const [shelf, setShelf] = useState<ShelfSelection>("all");
  const [publications, setPublications] = useState<ShownItem[]>([]);
  const [shelves, setShelves] = useState<Shelf[]>([]);
  const [openIds, setOpenIds] = useState<ReadonlySet<string>>(new Set());
  const [openingId, setOpeningId] = useState("");
  const [importing, setImporting] = useState(false);
  const [addingBooks, setAddingBooks] = useState(false);
  const [shelfDialog, setShelfDialog] = useState<ShelfDialogState>();
  const importer = useRef<ImportController | null>(null);
  const opening = useRef(false);
  const live = useRef(true);
  const frame = useRef<HTMLDivElement>(null);
  const feed = useAccountSyncFeed();
  const [cloudEntries, setCloudEntries] = useState<CloudPublicationProjectionDto[]>([]);
  const [tasks, setTasks] = useState<ReaderTransferTaskDto[]>([]);
  const signedIn = Boolean(feed.account?.signedIn);
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;
  const tasksRef = useRef<ReaderTransferTaskDto[]>([]);
  const lastFullReload = useRef(0);
  const openAfterDownload = useRef(new Set<string>());
  const coverRefresh = useRef(new CoverRefresh(() => readerApi.cacheCloudPublicationCovers()));

  // The cloud side of the library: nothing while nobody is signed in; answers for an account that has changed
  // since are dropped.
  const reloadCloud = useCallback(async () => {
    const generation = accountSession();
    if (!signedInRef.current) {
      setCloudEntries([]);
      setTasks([]);
      tasksRef.current = [];
      return;
    }
    const [entries, taskList] = await Promise.allSettled([
      readerApi.listCloudPublicationProjections(),
      readerApi.listReaderTransferTasks(),
    ]);
    if (!live.current || !isCurrentAccountSession(generation)) return;
    if (taskList.status === "fulfilled") {
      setTasks(taskList.value);
      tasksRef.current = taskList.value;
    }
    if (entries.status !== "fulfilled") return;
    setCloudEntries(entries.value);
    void coverRefresh.current.offer(entries.value).then(async (asked) => {
      if (!asked || !live.current) return;
      const again = await readerApi.listCloudPublicationProjections().catch(() => undefined);
      if (again && live.current && isCurrentAccountSession(generation)) setCloudEntries(again);
    });
  }, []);

  // Each listing stands alone: a command the host refuses shows its failure while the others still fill the page.
  // Answers asked for under an account that has changed since belong to that account and are dropped.
  const reload = useCallback(async () => {
    const generation = accountSession();
    lastFullReload.current = Date.now();
    const cloud = reloadCloud().catch(() => undefined);
    const [items, shelfList, open] = await Promise.allSettled([
      readerApi.listPublications(),
      readerApi.listShelves(),
      readerApi.listOpenPublicationIds(),
    ]);
    await cloud;
    if (!live.current) return;
    if (!isCurrentAccountSession(generation)) {
      markLibraryReady();
      return;
    }
    if (items.status === "fulfilled") setPublications(items.value);
    if (shelfList.status === "fulfilled") setShelves(shelfList.value);
    if (open.status === "fulfilled") setOpenIds(new Set(open.value));
    markLibraryReady();
    const failure = [items, shelfList, open].find((answer) => answer.status === "rejected");
    if (failure) {
      notify(`${translate("app.couldNotLoadLibrary")}：${hostErrorText(failure.reason)}`, "error");
    }
  }, [reloadCloud]);
  const context = useMemo(() => ({ reload }), [reload]);
  useLibraryWindowShell(reload);

  // Drawn before the first paint, so no cover is ever painted with the slower shadow first.
  useLayoutEffect(() => (frame.current ? installCoverShadows(frame.current) : undefined), []);

  useEffect(() => {
    live.current = true;
    void reload().finally(() => {
      onReady?.();
      // Resources the host dropped at start (files that were gone) are reported once per start.
      readerApi
        .takeResourceCleanupNotice()
        .then((count) => {
          if (live.current && count > 0) notify(translate("library.resourcesRemoved", { count }), "info");
        })
        .catch(() => undefined);
    });
    let stop: (() => void) | undefined;
    readerApi
      .listenReaderVisibility((payload) => setOpenIds(typeof payload === "string" ? new Set([payload]) : new Set()))
      .then((unlisten) => {
        if (live.current) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    return () => {
      live.current = false;
      stop?.();
    };
  }, [reload, onReady]);

  // Signing in or out changes what the library holds of the cloud.
  useEffect(() => {
    void reloadCloud();
  }, [signedIn, reloadCloud]);

  // The transfer list is polled while the window is visible; a transfer that ended is told and reloads the library.
  useEffect(() => {
    if (!signedIn) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const schedule = () => {
      if (stopped) return;
      timer = setTimeout(tick, hasMovingTask(tasksRef.current) ? TASK_POLL_MOVING_MS : TASK_POLL_IDLE_MS);
    };
    const tick = async () => {
      if (document.hidden) return schedule();
      const generation = accountSession();
      const before = tasksRef.current;
      const after = await readerApi.listReaderTransferTasks().catch(() => undefined);
      if (stopped || !after || !isCurrentAccountSession(generation)) return schedule();
      tasksRef.current = after;
      setTasks(after);
      const ended = endedTransfers(before, after);
      for (const end of ended) announceTransferEnd(end);
      if (ended.length > 0 || Date.now() - lastFullReload.current >= FULL_RELOAD_MS) await reload();
      schedule();
    };
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    schedule();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
    };
  }, [signedIn, reload]);

  const shownItems = useMemo(
    () => mergeCloudItems(publications, cloudEntries, tasks),
    [publications, cloudEntries, tasks],
  );
  const shownRef = useRef(shownItems);
  shownRef.current = shownItems;

  const titleOf = (cloudPublicationId: string) =>
    shownRef.current.find((item) => item.cloud?.cloudPublicationId === cloudPublicationId)?.title ??
    cloudEntries.find((entry) => entry.cloudPublicationId === cloudPublicationId)?.title ??
    "";

  function announceTransferEnd(end: ReturnType<typeof endedTransfers>[number]) {
    const notice = transferEndNotice(end, titleOf(end.cloudPublicationId), (key, values) => translate(key, values));
    if (notice) notify(notice.message, notice.tone, notice.duration);
    if (end.state === "ERROR" || end.state === "CANCELLED") {
      openAfterDownload.current.delete(end.cloudPublicationId);
    } else if (
      end.state === "COMPLETED" &&
      end.direction === "DOWNLOAD" &&
      openAfterDownload.current.delete(end.cloudPublicationId)
    ) {
      // The book is local now: open it once the library has it.
      void reload().then(() => {
        const local = shownRef.current.find(
          (item) => item.cloud?.cloudPublicationId === end.cloudPublicationId && !isCloudOnlyItem(item),
        );
        if (local) void openItem(local);
      });
    }
  }

  const ofKind = useMemo(() => shownItems.filter((item) => item.type === kind), [shownItems, kind]);
  const shelvesOfKind = useMemo(() => shelves.filter((entry) => entry.publicationType === kind), [shelves, kind]);
  const kindCounts = useMemo(
    () => ({
      ebook: shownItems.filter((item) => item.type === "ebook").length,
      comic: shownItems.filter((item) => item.type === "comic").length,
    }),
    [shownItems],
  );
  const shelfCounts = useMemo(() => shelfCountsOf(ofKind, shelvesOfKind), [ofKind, shelvesOfKind]);
  const shelfById = (id: string | null) => (id ? shelves.find((entry) => entry.id === id) : undefined);

  const openItem = async (item: ShownItem) => {
    // A book only in the cloud comes down first and opens when it has arrived.
    if (isCloudOnlyItem(item) && item.cloud) {
      openAfterDownload.current.add(item.cloud.cloudPublicationId);
      await cloudActions.cloudAction(context, item);
      return;
    }
    if (opening.current) return;
    const started = Date.now();
    opening.current = true;
    performance.mark?.("brelm-open-click");
    setOpeningId(item.id);
    try {
      await readerApi.openReaderWindow(item.id);
    } catch (error) {
      notify(`${translate("app.couldNotOpen")}：${describeError(error, (key) => translate(key))}`, "error");
    } finally {
      const rest = Math.max(0, OPENING_MIN_MS - (Date.now() - started));
      setTimeout(() => {
        opening.current = false;
        if (live.current) setOpeningId("");
      }, rest);
    }
  };

  const localIds = (ids: readonly string[]) => ids.filter((id) => !id.startsWith(CLOUD_ITEM_PREFIX));

  const pageActions: LibraryPageActions = {
    onOpen: (item) => void openItem(item),
    onImport: () => (kind === "comic" ? importer.current?.openComicDialog() : setAddingBooks(true)),
    onAddToShelf: (item, id) => {
      const target = shelfById(id);
      if (target) void actions.addToShelf(context, item, target);
    },
    onMoveToShelf: (item, id) => void actions.moveToShelf(context, item, shelfById(id)),
    // A selection may hold books that are only in the cloud: the library's own actions take the local ones.
    onBatchMove: (ids, id) => void actions.moveItems(context, localIds(ids), shelfById(id)),
    onRemove: (item) => void actions.removeItem(context, item),
    onBatchRemove: (ids) => void actions.removeItems(context, localIds(ids)),
    onChangeCover: (item) => void actions.changeCover(context, item),
    onCloudAction: (item) => void cloudActions.cloudAction(context, item),
    onDeleteCloudCopy: (item) => void cloudActions.deleteCloudCopy(context, item),
    onDeleteEverywhere: (item) => void cloudActions.deleteEverywhere(context, item),
    onExportNotes: (item) => void actions.exportNotes(item),
    onExportPublication: (item) => void actions.exportPublication(item),
  };

  const saveShelfDraft = async (draft: ShelfDraft): Promise<boolean> => {
    if (!shelfDialog) return false;
    const target =
      shelfDialog.mode === "rename"
        ? { mode: "rename" as const, shelf: shelfDialog.shelf }
        : { mode: "create" as const, kind };
    const result = await actions.saveShelf(context, draft, target);
    if (result === false) return false;
    if (result) {
      setShelf(result.id);
      setPage("library");
    }
    return true;
  };

  return (
    <div ref={frame} className="library-window" data-testid="library-frame">
      <AppRail
        account={
          feed.account && {
            signedIn: feed.account.signedIn,
            displayName: feed.account.displayName,
            username: feed.account.userName,
            avatarPath: feed.account.avatarUrl,
          }
        }
        syncStatus={
          <SidebarSyncStatus account={feed.account} status={feed.syncStatus} onOpenAccount={() => setPage("account")} />
        }
        page={page}
        kind={kind}
        shelf={shelf}
        shelves={shelvesOfKind}
        shelfCounts={shelfCounts}
        kindCounts={kindCounts}
        onNavigate={setPage}
        onSelectKind={(value) => {
          setKind(value);
          setShelf("all");
        }}
        onSelectShelf={setShelf}
        onCreateShelf={() =>
          setShelfDialog({
            mode: "create",
            initial: { name: "", icon: kind === "comic" ? "folder" : "books", color: "#5F8F7F" },
          })
        }
        onRenameShelf={(target) =>
          setShelfDialog({
            mode: "rename",
            shelf: target,
            initial: { name: target.name, icon: target.icon, color: target.color },
          })
        }
        onDeleteShelf={(target) =>
          void actions.deleteShelf(context, target).then((deleted) => {
            if (deleted) setShelf((active) => (active === target.id ? "all" : active));
          })
        }
      />
      <main className={isHostAvailable() ? "library-window-main has-titlebar" : "library-window-main"}>
        <WindowTitleBar />
        {page === "library" ? (
          <LibraryPage
            kind={kind}
            shelf={shelf}
            importing={importing}
            items={shownItems}
            shelves={shelvesOfKind}
            openIds={openIds}
            openingId={openingId}
            actions={pageActions}
          />
        ) : page === "settings" ? (
          <SettingsPage />
        ) : page === "notes" ? (
          <ReaderNotesPage />
        ) : page === "statistics" ? (
          <ReadingStatsPage />
        ) : page === "details" ? (
          <ReadingDetailsPage />
        ) : page === "account" ? (
          <AccountPage
            account={feed.account}
            syncStatus={feed.syncStatus}
            accountError={feed.accountError}
            onAccountChanged={() => void feed.refresh().then(reload)}
            cloudBooks={cloudEntries}
            transferTasks={tasks}
            onCloudChanged={() => void reload()}
          />
        ) : (
          <section className="library-other-page" data-page={page} />
        )}
        <PublicationExportStatus />
        <LibraryImport
          controller={importer}
          kind={kind}
          onFinished={() => void reload()}
          onBusyChange={setImporting}
          onNotice={(message, tone) => notify(message, tone)}
          hideButtons
        />
      </main>
      {shelfDialog ? (
        <ShelfDialog
          mode={shelfDialog.mode}
          initial={shelfDialog.initial}
          onSave={saveShelfDraft}
          onClose={() => setShelfDialog(undefined)}
        />
      ) : null}
      {addingBooks ? (
        <AddPublicationDialog
          onClose={() => {
            setAddingBooks(false);
            void reload();
          }}
          onLocalImport={() => void importer.current?.importBooks()}
        />
      ) : null}
      <AppConfirmDialog />
      <ToastViewport />
    </div>
  );
}
