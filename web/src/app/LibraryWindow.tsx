// The library window as a whole: the side rail, the library page and the window's overlays. It owns the window's
// library data (publications, shelves, the publications open in the reader; the cloud side lives in
// useCloudLibrary), reloads it after every action and after online imports that finished in the background, and
// carries out the actions the rail and the page report.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { markStartup } from "../bridge/startupTrace";
import { describeError } from "../errors/errorMessages";
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../errors/hostErrorText";
import { type ImportController, LibraryImport } from "../import/LibraryImport";
import { PublicationExportStatus } from "../notes/PublicationExportStatus";
import {
  type PublicationType,
  type Shelf,
  accountSession,
  isCurrentAccountSession,
  readerApi,
} from "../services/readerApi";
import { SidebarSyncStatus } from "../sync/SidebarSyncStatus";
import { useAccountSyncFeed } from "../sync/useAccountSyncFeed";
import { AppConfirmDialog } from "../ui/AppConfirmDialog";
import { AppRail, type ShellPage } from "../library/AppRail";
import { installCoverShadows } from "../library/coverShadow";
import { LibraryPage, type LibraryPageActions } from "../library/LibraryPage";
import { ShelfDialog, type ShelfDraft } from "../library/ShelfDialog";
import { ToastViewport } from "../ui/ToastViewport";
import { useLibraryWindowShell } from "../library/useLibraryWindowShell";
import { WindowTitleBar } from "../library/WindowTitleBar";
import { notify } from "../ui/feedback";
import { type InterruptedKind, useInterruptedMark } from "../ui/pageEndMark";
import * as actions from "../library/libraryActions";
import * as cloudActions from "../library/cloudActions";
import { CLOUD_ITEM_PREFIX, isCloudOnlyItem, mergeCloudItems } from "../library/cloudLibrary";
import { onlineImportCompletionNotice, watchOnlineImports } from "../library/onlineImportCompletions";
import { oneAtATime } from "./oneAtATime";
import { arrivedLibraryListing, takeLibraryListing } from "./startupListing";
import {
  AccountPage,
  AddPublicationDialog,
  ReaderNotesPage,
  ReadingDetailsPage,
  ReadingStatsPage,
  SettingsPage,
} from "./libraryPages";
import { useCloudLibrary, useTransferPolling } from "../library/useCloudLibrary";
import { type ShelfSelection, type ShownItem, shelfCountsOf } from "../library/libraryView";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import "../library/library.css";
import "../library/libraryOverlays.css";

type ShelfDialogState = { mode: "create"; initial: ShelfDraft } | { mode: "rename"; shelf: Shelf; initial: ShelfDraft };

const OPENING_MIN_MS = 180;

// How the page that came before this one ended, when the host loaded the window again (ui/pageEndMark.ts).
const PAGE_END_MESSAGES: Record<InterruptedKind, string> = {
  crash: "library.pageEndedCrash",
  memory: "library.pageEndedMemory",
  time: "library.pageEndedTime",
};

/** Start-up timing marks for the profiler; a missing bootstrap mark (or no timing interface) is no failure. */
function markLibraryReady(): void {
  try {
    performance.mark("brelm-library-ready");
    performance.measure("brelm-startup-to-library", "brelm-app-bootstrap");
  } catch {
    // Without the bootstrap mark there is nothing to measure from.
  }
}

/** Actions that each call the latest of `latest`'s actions. */
function stableActions(latest: { readonly current: LibraryPageActions }): LibraryPageActions {
  const names = Object.keys(latest.current) as (keyof LibraryPageActions)[];
  return Object.fromEntries(
    names.map((name) => [name, (...args: unknown[]) => (latest.current[name] as (...a: unknown[]) => void)(...args)]),
  ) as unknown as LibraryPageActions;
}

export function LibraryWindow({ onReady }: { onReady?: () => void }) {
  const [page, setPage] = useState<ShellPage>("library");
  const [kind, setKind] = useState<PublicationType>("ebook");
  const [shelf, setShelf] = useState<ShelfSelection>("all");
  // The first render shows the listing asked for at start when it has already arrived.
  const [arrived] = useState(arrivedLibraryListing);
  const [publications, setPublications] = useState<ShownItem[]>(() => arrived?.items ?? []);
  const publicationsRef = useRef(publications);
  publicationsRef.current = publications;
  const onReadyRef = useRef(onReady);
  onReadyRef.current = onReady;
  const [shelves, setShelves] = useState<Shelf[]>(() => arrived?.shelves ?? []);
  const [openIds, setOpenIds] = useState<ReadonlySet<string>>(() => new Set(arrived?.open ?? []));
  const [openingId, setOpeningId] = useState("");
  const [importing, setImporting] = useState(false);
  const [addingBooks, setAddingBooks] = useState(false);
  const [shelfDialog, setShelfDialog] = useState<ShelfDialogState>();
  const importer = useRef<ImportController | null>(null);
  const opening = useRef(false);
  const live = useRef(true);
  const interruption = useInterruptedMark();
  const toldInterruption = useRef(false);
  const frame = useRef<HTMLDivElement>(null);
  const feed = useAccountSyncFeed();
  const cloud = useCloudLibrary(feed.account);
  const { reloadCloud, rememberTransfer } = cloud;

  // Each listing stands alone: a command the host refuses shows its failure while the others still fill the page.
  // Answers asked for under an account that has changed since belong to that account and are dropped.
  const loadLibrary = useCallback(async () => {
    // The first load takes the listing the window asked for as its script started.
    const prefetched = takeLibraryListing();
    const generation = prefetched?.session ?? accountSession();
    const cloudLoad = reloadCloud().catch(() => undefined);
    if (prefetched) {
      // A large library's first page shows (and the splash goes) while the rest of it comes.
      const showFirst = (first: readonly ShownItem[]) => {
        if (!live.current || !isCurrentAccountSession(generation) || publicationsRef.current.length > 0) return;
        setPublications([...first]);
        onReadyRef.current?.();
      };
      prefetched.onFirstPage = showFirst;
      if (prefetched.firstPage) showFirst(prefetched.firstPage);
    }
    const listed = () => readerApi.listPublications({ previous: publicationsRef.current });
    const [items, shelfList, open] = await (prefetched?.answers ??
      Promise.allSettled([listed(), readerApi.listShelves(), readerApi.listOpenPublicationIds()]));
    await cloudLoad;
    if (!live.current) return;
    if (!isCurrentAccountSession(generation)) {
      markLibraryReady();
      return;
    }
    if (items.status === "fulfilled") {
      // A reload that follows at once (one asked for meanwhile) lists since these, before the window renders them.
      publicationsRef.current = items.value;
      setPublications(items.value);
    }
    if (shelfList.status === "fulfilled") setShelves(shelfList.value);
    if (open.status === "fulfilled" && open.value !== arrived?.open) setOpenIds(new Set(open.value));
    markLibraryReady();
    const failure = [items, shelfList, open].find((answer) => answer.status === "rejected");
    if (failure) {
      notify(`${translate("app.couldNotLoadLibrary")}：${hostErrorText(failure.reason)}`, "error");
    }
  }, [reloadCloud, arrived]);
  // Reloads run one after another: a reload asked for while one runs follows it once.
  const latestLoad = useRef(loadLibrary);
  latestLoad.current = loadLibrary;
  const reload = useMemo(() => oneAtATime(() => latestLoad.current()), []);
  const context = useMemo(() => ({ reload, reloadCloud, rememberTransfer }), [reload, reloadCloud, rememberTransfer]);
  const forcePoll = useTransferPolling(cloud, feed.account, reload);
  useLibraryWindowShell(forcePoll);

  useEffect(() => {
    live.current = true;
    void reload().finally(() => {
      onReady?.();
      // A page loaded again after its process ended says why, once, in the window that came back.
      if (interruption && !toldInterruption.current) {
        toldInterruption.current = true;
        notify(translate(PAGE_END_MESSAGES[interruption]), "error");
        markStartup(`interrupted ${interruption}`);
      }
      // Resources the host dropped at start (files that were gone) are reported once per start. The first listing
      // does not wait for the host's check of the files, whose notice does: the library is read again when the
      // check marked any, so that those books show as unavailable.
      readerApi
        .takeResourceCleanupNotice()
        .then(async (count) => {
          if (!live.current || count <= 0) return;
          await reload().catch(() => undefined);
          if (live.current) notify(translate("library.resourcesRemoved", { count }), "info");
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
  }, [reload, onReady, interruption]);

  // Online imports that finished in the background come into the library with one toast per batch.
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(
    () =>
      watchOnlineImports(
        () => void reloadRef.current(),
        (batch, failed) => {
          const message = onlineImportCompletionNotice(batch, (key, values) => translate(key, values), failed);
          if (message) notify(message);
        },
      ),
    [],
  );

  // The cards' reading state is written in the language of the listing: a new language lists again.
  useEffect(() => {
    const relist = () => void reloadRef.current();
    window.addEventListener(WINDOW_EVENTS.languageChange, relist);
    return () => window.removeEventListener(WINDOW_EVENTS.languageChange, relist);
  }, []);

  const shownItems = useMemo(
    () => mergeCloudItems(publications, cloud.entries, cloud.tasks, shelves),
    [publications, cloud.entries, cloud.tasks, shelves],
  );

  // Drawn before the first paint that shows a cover, so no cover is ever painted with the slower shadow first. A
  // library that starts empty leaves the drawing out of its first paint (a forced style pass, two canvases, and the
  // whole frame styled again for the properties it sets); its first cover brings it.
  const [coversShown, setCoversShown] = useState(false);
  if (!coversShown && shownItems.length > 0) setCoversShown(true);
  useLayoutEffect(() => (coversShown && frame.current ? installCoverShadows(frame.current) : undefined), [coversShown]);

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
    if (opening.current) return;
    // A book only in the cloud opens nothing: the press brings it down, unless it is already on its way.
    if (isCloudOnlyItem(item)) {
      await cloudActions.openCloudOnlyItem(context, item);
      return;
    }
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

  const latestActions: LibraryPageActions = {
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
    onReplaceCloudEdition: (item) => void cloudActions.replaceCloudEdition(context, item),
    onDeleteCloudCopy: (item) => void cloudActions.deleteCloudCopy(context, item),
    onDeleteEverywhere: (item) => void cloudActions.deleteEverywhere(context, item),
    onExportNotes: (item) => void actions.exportNotes(item),
    onExportPublication: (item) => void actions.exportPublication(item),
  };
  // The page gets the same actions object at every render, each calling this render's action: the window renders
  // again for every change of account, sync or import state, and the page (thousands of cards' worth of sorting and
  // layout) then renders only when what it shows has changed.
  const actionsRef = useRef(latestActions);
  actionsRef.current = latestActions;
  const [pageActions] = useState(() => stableActions(actionsRef));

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
        <Suspense fallback={null}>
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
              cloudBooks={cloud.entries}
              transferTasks={cloud.tasks}
              onCloudChanged={() => void reload()}
            />
          ) : (
            <section className="library-other-page" data-page={page} />
          )}
        </Suspense>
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
        <Suspense fallback={null}>
          <AddPublicationDialog
            onClose={() => {
              setAddingBooks(false);
              void reload();
            }}
            onLocalImport={() => void importer.current?.importBooks()}
          />
        </Suspense>
      ) : null}
      <AppConfirmDialog />
      <ToastViewport />
    </div>
  );
}
