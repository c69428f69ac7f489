// The add-publication dialog of the library window: books from this device, from a direct link, from an OPDS
// catalogue or from online storage (WebDAV, OneDrive, S3). It lists and edits sources, browses a source, starts
// imports, shows the OneDrive device code while an authorization runs, and shows the import tasks. Every change
// goes through the host commands; the host's task and authorization events make it reload.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { describeError, errorCodeOf } from "../errors/errorMessages";
import { hostErrorText } from "../errors/hostErrorText";
import { useI18n } from "../i18n/useI18n";
import { confirmAction } from "../ui/feedback";
import * as api from "../services/readerApi/onlineImport";
import {
  ACTIVE_TASK_STATES,
  type BrowsePage,
  DECISION_TASK_STATES,
  canSearchSource,
  type DeviceAuthorization,
  type DialogMode,
  DIALOG_KEY,
  isPlainHttp,
  needsInsecurePermission,
  newSourceForm,
  type OnlineSource,
  type OnlineTask,
  type RemoteItem,
  saveInputOf,
  shownName,
  shownRecords,
  type SourceForm,
  sourceFormOf,
  sourcesForMode,
  withoutSecrets,
} from "./onlineImportModel";
import { OneDrivePanel } from "./OneDrivePanel";
import { type TaskAction, OnlineTaskPanel } from "./OnlineTaskPanel";
import { RemoteFileList } from "./RemoteFileList";
import { describeSourceError } from "./retryLater";
import { SourceEditor } from "./SourceEditor";
import "./addPublication.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";

interface Props {
  onClose: () => void;
  onLocalImport: () => void;
}

const MODES: readonly DialogMode[] = ["local", "url", "opds", "cloud"];

const TASK_COMMANDS: Readonly<Record<TaskAction, (id: string) => Promise<void>>> = {
  cancel: api.cancelOnlineImportTask,
  retry: api.retryOnlineImportTask,
  existing: (id) => api.resolveOnlineImportConflict(id, "EXISTING"),
  "same-current": (id) => api.resolveOnlineImportConflict(id, "SAME_CURRENT"),
  "different-current": (id) => api.resolveOnlineImportConflict(id, "DIFFERENT_CURRENT"),
  skip: (id) => api.resolveOnlineImportHistory(id, "SKIP"),
  restore: (id) => api.resolveOnlineImportHistory(id, "RESTORE"),
  abandon: api.abandonOnlineImportRecovery,
  recovery: api.retryOnlineImportRecovery,
};

// The new address a WebDAV folder that moved answers with ("ONLINE_SOURCE_WEBDAV_MOVED: <address>"), or "".
function movedAddressOf(error: unknown): string {
  if (errorCodeOf(error) !== "ONLINE_SOURCE_WEBDAV_MOVED") return "";
  const text = hostErrorText(error);
  const at = text.indexOf(": ");
  const address = at < 0 ? "" : text.slice(at + 2).trim();
  return /^https?:\/\/\S+$/i.test(address) ? address : "";
}

export function AddPublicationDialog({ onClose, onLocalImport }: Props) {
  const { t, language } = useI18n();
  const d = useCallback((key: string, values?: Record<string, string | number>) => t(DIALOG_KEY + key, values), [t]);
  const [mode, setMode] = useState<DialogMode>("local");
  const [sources, setSources] = useState<OnlineSource[]>([]);
  const [tasks, setTasks] = useState<OnlineTask[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [form, setForm] = useState<SourceForm | null>(null);
  const [device, setDevice] = useState<DeviceAuthorization | null>(null);
  const [records, setRecords] = useState<RemoteItem[]>([]);
  const [listingError, setListingError] = useState("");
  const [listingCut, setListingCut] = useState(false);
  // Where a WebDAV folder that moved as a whole now is, as its server answered, for the user to save.
  const [movedTo, setMovedTo] = useState("");
  const [loading, setLoading] = useState(false);
  const [path, setPath] = useState<{ id: string; label: string }[]>([]);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [searchText, setSearchText] = useState("");
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState("");
  const [urlText, setUrlText] = useState("");
  const [urlInsecure, setUrlInsecure] = useState(false);
  const [busyKey, setBusyKey] = useState("");
  const [message, setMessage] = useState("");
  const [tasksOpen, setTasksOpen] = useState(false);
  const [listingRound, setListingRound] = useState(0);
  const [startFailures, setStartFailures] = useState<ReadonlyMap<string, string>>(new Map());
  // Per OPDS source, what the check of its search template found wrong, shown beside its search box.
  const [templateWarnings, setTemplateWarnings] = useState<ReadonlyMap<string, string>>(new Map());
  const templateChecked = useRef(new Set<string>());
  const pendingAuth = useRef("");
  const requestCounter = useRef(0);
  const open = useRef(true);
  const closeButton = useRef<HTMLButtonElement>(null);

  const fail = useCallback(
    (error: unknown) => open.current && setMessage(describeSourceError(error, t, undefined, language)),
    [t, language],
  );

  const loadSources = useCallback(async () => {
    const list = (await api.listOnlineImportSources()) as OnlineSource[];
    if (open.current) setSources(list);
  }, []);
  const loadTasks = useCallback(async () => {
    const list = (await api.listOnlineImportTasks()) as OnlineTask[];
    if (open.current) setTasks(list);
  }, []);
  const loadBoth = useCallback(() => Promise.all([loadSources(), loadTasks()]), [loadSources, loadTasks]);

  const cancelPendingAuth = useCallback((except?: string) => {
    const pending = pendingAuth.current;
    if (!pending || pending === except) return;
    pendingAuth.current = "";
    setDevice(null);
    void api.cancelOnedriveDeviceAuthorization(pending).catch(() => undefined);
  }, []);

  // Opening: both lists, the two host events, focus on the close button.
  useEffect(() => {
    open.current = true;
    closeButton.current?.focus();
    void loadBoth().catch(fail);
    let stopTasks: (() => void) | undefined;
    let stopAuth: (() => void) | undefined;
    // Events come in bursts (twenty starts, every runner's progress): one reload at a time, and the events that
    // arrive meanwhile ask for one more after it, which reads what they announced.
    let reloading = false;
    let again = false;
    const reload = async () => {
      if (reloading) {
        again = true;
        return;
      }
      reloading = true;
      try {
        do {
          again = false;
          await loadBoth().catch(() => undefined);
        } while (again && open.current);
      } finally {
        reloading = false;
      }
    };
    void api
      .listenOnlineImportTaskChanged(() => void reload())
      .then((stop) => (open.current ? (stopTasks = stop) : stop()));
    void api
      .listenOnedriveAuthorization((payload) => {
        const p = (payload ?? {}) as { sourceId?: string; status?: string; errorKey?: string };
        if (p.sourceId && p.sourceId === pendingAuth.current) {
          pendingAuth.current = "";
          setDevice(null);
          setMessage(
            p.status === "FAILED" ? describeError({ errorKey: p.errorKey }, t) : d("onedriveAuthorizationCompleted"),
          );
        }
        void loadSources().catch(() => undefined);
      })
      .then((stop) => (open.current ? (stopAuth = stop) : stop()));
    return () => {
      open.current = false;
      stopTasks?.();
      stopAuth?.();
    };
    // The listeners live as long as the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Another source, or the same one saved again: its root, with nothing of the previous folder, search or selection.
  const showSourceRoot = (sourceId: string) => {
    setSelectedId(sourceId);
    setPath([]);
    setSearchText("");
    setQuery("");
    setFilter("");
    setSelection(new Set());
  };

  const shownSources = useMemo(() => sourcesForMode(sources, mode), [sources, mode]);
  const selected = shownSources.find((s) => s.sourceId === selectedId);
  useEffect(() => {
    if (mode !== "opds" && mode !== "cloud") return;
    if (!shownSources.some((s) => s.sourceId === selectedId)) showSourceRoot(shownSources[0]?.sourceId ?? "");
    // showSourceRoot only sets state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, shownSources, selectedId]);

  const close = useCallback(() => {
    cancelPendingAuth();
    setForm(null);
    setUrlText("");
    onClose();
  }, [cancelPendingAuth, onClose]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A confirmation opened over the dialog takes its own Escape.
      const modals = document.querySelectorAll('[aria-modal="true"]');
      const onTop = modals[modals.length - 1]?.classList.contains("add-publication-dialog") ?? true;
      if (event.key === "Escape" && !event.defaultPrevented && onTop) {
        event.preventDefault();
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  // Listing: whenever the source, its authorisation, the folder, the query or the editor change.
  const authState = selected?.authState;
  const parentId = path.length ? path[path.length - 1].id : null;
  useEffect(() => {
    const request = ++requestCounter.current;
    if ((mode !== "opds" && mode !== "cloud") || !selected || form) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setListingError("");
    setMovedTo("");
    setSelection(new Set());
    setStartFailures(new Map());
    api
      .browseOnlineImportSource({
        sourceId: selected.sourceId,
        parentId,
        query: query || null,
        pageNum: 1,
        pageSize: 10_000,
      })
      .then((page) => {
        if (request !== requestCounter.current || !open.current) return;
        setRecords((page as BrowsePage).records ?? []);
        setListingCut((page as BrowsePage).truncated === true);
        setSelection(new Set());
      })
      .catch((error: unknown) => {
        if (request !== requestCounter.current || !open.current) return;
        setRecords([]);
        setListingCut(false);
        const moved = movedAddressOf(error);
        setMovedTo(moved);
        setListingError(
          moved ? d("folderMovedTo", { address: moved }) : describeSourceError(error, t, undefined, language),
        );
      })
      .finally(() => {
        if (request === requestCounter.current && open.current) setLoading(false);
      });
    // The listing depends on these only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, selected?.sourceId, authState, parentId, query, !!form, listingRound]);

  const switchMode = (next: DialogMode) => {
    cancelPendingAuth();
    setForm(null);
    setDevice(null);
    setMessage("");
    setMode(next);
  };

  const chooseSource = (id: string) => {
    cancelPendingAuth(id);
    setSelectedId(id);
    setPath([]);
    setSearchText("");
    setQuery("");
    setFilter("");
    setSelection(new Set());
  };

  const startAuthorization = async (sourceId: string) => {
    setBusyKey("onedrive-auth");
    pendingAuth.current = sourceId;
    try {
      const answer = (await api.beginOnedriveDeviceAuthorization(sourceId)) as DeviceAuthorization;
      if (pendingAuth.current === sourceId && open.current) setDevice(answer);
      else void api.cancelOnedriveDeviceAuthorization(sourceId).catch(() => undefined);
    } catch (error) {
      if (pendingAuth.current === sourceId) pendingAuth.current = "";
      fail(error);
    } finally {
      if (open.current) setBusyKey("");
    }
  };

  // A search reads a 404 as "nothing found", and a template the server ignores answers every search with the whole
  // catalogue: a saved OPDS source, and one first searched in this dialog, has the host check its template (and
  // take the catalogue's own search link when it has none); what the check finds stays beside the search box.
  const checkSearchTemplate = async (source: OnlineSource) => {
    if (source.sourceKind !== "OPDS") return;
    templateChecked.current.add(source.sourceId);
    const warn = (text: string) =>
      setTemplateWarnings((now) => {
        const next = new Map(now);
        if (text) next.set(source.sourceId, text);
        else next.delete(source.sourceId);
        return next;
      });
    try {
      await api.testOnlineImportSource(source.sourceId);
      if (!open.current) return;
      warn("");
      await loadSources();
    } catch (error) {
      if (!open.current) return;
      if (errorCodeOf(error).startsWith("ONLINE_SOURCE_SEARCH_TEMPLATE_")) warn(describeError(error, t));
      fail(error);
    }
  };

  const saveSource = async () => {
    if (!form) return;
    if (needsInsecurePermission(form)) {
      setMessage(d("addressIsNotSecureAllowInsecureHttp"));
      return;
    }
    const input = saveInputOf(form);
    setForm(withoutSecrets(form));
    setBusyKey("source-save");
    setMessage("");
    try {
      const saved = (await api.saveOnlineImportSource(input)) as OnlineSource;
      await loadSources();
      if (!open.current) return;
      showSourceRoot(saved.sourceId);
      setForm(null);
      setBusyKey("");
      if (saved.sourceKind === "ONEDRIVE") await startAuthorization(saved.sourceId);
      else await checkSearchTemplate(saved);
    } catch (error) {
      fail(error);
    } finally {
      if (open.current) setBusyKey((key) => (key === "source-save" ? "" : key));
    }
  };

  // The moved folder's new address becomes the source's own; its login and other settings stay as they are.
  const saveMovedAddress = async (source: OnlineSource) => {
    setBusyKey("source-save");
    try {
      await api.saveOnlineImportSource({
        sourceId: source.sourceId,
        displayName: source.displayName,
        sourceKind: source.sourceKind,
        allowInsecureHttp: source.allowInsecureHttp,
        config: { ...source.config, endpoint: movedTo },
      });
      await loadSources();
      if (open.current) setListingRound((n) => n + 1);
    } catch (error) {
      fail(error);
    } finally {
      if (open.current) setBusyKey("");
    }
  };

  const deleteSource = async (source: OnlineSource) => {
    if (!(await confirmAction(d("deleteItsActiveImportTasksWillBeCancelled", { displayName: source.displayName }))))
      return;
    if (pendingAuth.current === source.sourceId) cancelPendingAuth();
    setBusyKey(`delete:${source.sourceId}`);
    try {
      await api.deleteOnlineImportSource(source.sourceId);
      await loadBoth();
    } catch (error) {
      fail(error);
    } finally {
      if (open.current) setBusyKey("");
    }
  };

  // Every selected file is started at once: each new task joins the panel as its start answers, and a start that
  // fails says so on its file's row without holding up the others (the failed files stay selected).
  const importSelected = async () => {
    if (!selected) return;
    const chosen = records.filter((record) => record.itemKind === "file" && selection.has(record.remoteId));
    setBusyKey("remote-import");
    setMessage("");
    setStartFailures(new Map());
    setTasksOpen(true);
    const outcomes = await Promise.allSettled(
      chosen.map(async (record) => {
        const started = (await api.startOnlineImport({
          sourceId: selected.sourceId,
          sourceKind: selected.sourceKind,
          remoteId: record.remoteId,
        })) as OnlineTask | null;
        if (open.current && started?.taskId) {
          setTasks((current) => [started, ...current.filter((task) => task.taskId !== started.taskId)]);
        }
      }),
    );
    if (!open.current) return;
    const failures = new Map<string, string>();
    outcomes.forEach((outcome, index) => {
      if (outcome.status === "rejected") failures.set(chosen[index].remoteId, describeError(outcome.reason, t));
    });
    setStartFailures(failures);
    setSelection(new Set(failures.keys()));
    if (failures.size > 0) {
      setMessage(d("importsCouldNotStart", { count: failures.size, total: chosen.length }));
    }
    await loadTasks().catch(() => undefined);
    if (open.current) setBusyKey("");
  };

  const importUrl = async () => {
    const url = urlText.trim();
    if (!url) return;
    if (isPlainHttp(url) && !urlInsecure) {
      setMessage(d("addressIsNotSecureAllowInsecureHttp"));
      return;
    }
    setUrlText("");
    setBusyKey("url-import");
    setMessage("");
    try {
      await api.startOnlineImport({ sourceKind: "URL", url, allowInsecureHttp: urlInsecure });
      await loadTasks();
      if (open.current) setTasksOpen(true);
    } catch (error) {
      fail(error);
    } finally {
      if (open.current) setBusyKey("");
    }
  };

  const taskAction = async (task: OnlineTask, action: TaskAction) => {
    setBusyKey(`task:${task.taskId}:${action}`);
    setMessage("");
    try {
      await TASK_COMMANDS[action](task.taskId);
      await loadTasks();
    } catch (error) {
      fail(error);
    } finally {
      if (open.current) setBusyKey("");
    }
  };

  const activeCount = tasks.filter((task) => ACTIVE_TASK_STATES.has(task.state)).length;
  const waitingCount = tasks.filter((task) => DECISION_TASK_STATES.has(task.state)).length;
  const searchable = canSearchSource(selected);
  const shown = useMemo(
    () => shownRecords(records, searchable ? "" : filter, language),
    [records, filter, searchable, language],
  );
  const selectedCount = records.filter((r) => r.itemKind === "file" && selection.has(r.remoteId)).length;
  const needsAuth = selected?.sourceKind === "ONEDRIVE" && selected.authState !== "READY";

  return (
    <div className="add-publication-backdrop" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <div className="add-publication-dialog" role="dialog" aria-modal="true" aria-label={d("addBooks")}>
        <header className="add-publication-header">
          <div>
            <h2>{d("addBooks")}</h2>
            <p>{d("importEbooksFromThisDeviceOrYourOnlineStorage")}</p>
          </div>
          <button
            type="button"
            className="import-task-toggle"
            aria-expanded={tasksOpen}
            onClick={() => setTasksOpen((v) => !v)}
          >
            {d("importTasks")} · {d("activeTaskCount", { count: activeCount })}
            {waitingCount > 0 ? ` · ${d("waitingTaskCount", { count: waitingCount })}` : null}
          </button>
          <button type="button" ref={closeButton} className="icon-button" aria-label={t("app.close")} onClick={close}>
            ×
          </button>
        </header>
        <nav className="add-publication-modes" aria-label={d("importMethod")}>
          {MODES.map((m) => (
            <button type="button" key={m} data-mode={m} aria-pressed={mode === m} onClick={() => switchMode(m)}>
              {m === "local" ? d("local") : m === "cloud" ? d("cloud") : m === "url" ? "URL" : "OPDS"}
            </button>
          ))}
        </nav>
        <div className="add-publication-body" data-tasks-open={tasksOpen}>
          {mode === "local" ? (
            <section className="local-import-pane">
              <h3>{d("chooseEbooksFromThisDevice")}</h3>
              <p>EPUB · TXT · PDF · MOBI · AZW · AZW3 · FB2</p>
              <button
                type="button"
                className="primary"
                onClick={() => {
                  close();
                  onLocalImport();
                }}
              >
                {d("chooseFiles")}
              </button>
            </section>
          ) : mode === "url" ? (
            <form
              className="url-import-pane"
              onSubmit={(event) => {
                event.preventDefault();
                void importUrl();
              }}
            >
              <h3>{d("importFromUrl")}</h3>
              <p>{d("theFileIsStagedLocallyAndValidatedBeforeItIs")}</p>
              <label className="online-form-field source-field-wide">
                <span>{d("ebookUrl")}</span>
                <input
                  type="url"
                  name="url"
                  value={urlText}
                  placeholder="https://"
                  onChange={(e) => setUrlText(e.target.value)}
                />
              </label>
              <label className="online-check-field">
                <input type="checkbox" checked={urlInsecure} onChange={(e) => setUrlInsecure(e.target.checked)} />
                <span>{d("allowInsecureHttp")}</span>
              </label>
              <button type="submit" className="primary" disabled={!urlText.trim() || !!busyKey}>
                {d("startImport")}
              </button>
            </form>
          ) : (
            <section className="source-browser-pane">
              <aside className="source-list">
                <h3>{mode === "opds" ? d("opdsCatalogs") : d("onlineStorage")}</h3>
                {shownSources.length === 0 ? <p className="source-list-empty">{d("noSourcesYet")}</p> : null}
                {shownSources.map((source) => (
                  <button
                    type="button"
                    key={source.sourceId}
                    className="source-list-item"
                    data-active={source.sourceId === selectedId}
                    onClick={() => chooseSource(source.sourceId)}
                  >
                    <span>{source.displayName}</span>
                    <small>{source.sourceKind}</small>
                    {source.authState === "REAUTH_REQUIRED" ? <em>{d("authorizationNeeded")}</em> : null}
                  </button>
                ))}
                <button
                  type="button"
                  className="source-add"
                  onClick={() => {
                    cancelPendingAuth();
                    setForm(newSourceForm(mode === "opds" ? "OPDS" : "WEBDAV"));
                  }}
                >
                  {d("addSource")}
                </button>
              </aside>
              <div className="source-main">
                {form ? (
                  <SourceEditor
                    form={form}
                    busy={!!busyKey}
                    t={t}
                    onChange={setForm}
                    onSave={() => void saveSource()}
                    onCancel={() => setForm(null)}
                  />
                ) : !selected ? (
                  <p className="remote-empty">{d("addOrSelectASource")}</p>
                ) : (
                  <>
                    <div className="source-toolbar">
                      <strong>{selected.displayName}</strong>
                      <small>{selected.sourceKind}</small>
                      <button
                        type="button"
                        aria-label={d("editSource")}
                        title={d("editSource")}
                        onClick={() => setForm(sourceFormOf(selected))}
                      >
                        ✎
                      </button>
                      <button
                        type="button"
                        aria-label={d("testConnection")}
                        title={d("testConnection")}
                        disabled={!!busyKey || loading}
                        onClick={() => {
                          setMessage("");
                          setListingRound((n) => n + 1);
                          void checkSearchTemplate(selected);
                        }}
                      >
                        ⟳
                      </button>
                      <button
                        type="button"
                        aria-label={d("deleteSource")}
                        title={d("deleteSource")}
                        disabled={!!busyKey}
                        onClick={() => void deleteSource(selected)}
                      >
                        🗑
                      </button>
                    </div>
                    {needsAuth ? (
                      <OneDrivePanel
                        device={device}
                        busy={!!busyKey}
                        t={t}
                        onStart={() => void startAuthorization(selected.sourceId)}
                      />
                    ) : (
                      <>
                        <div className="remote-navigation">
                          <button
                            type="button"
                            aria-label={d("goUp")}
                            disabled={!path.length}
                            onClick={() => setPath((p) => p.slice(0, -1))}
                          >
                            ↑
                          </button>
                          <span className="remote-path">
                            {path.length ? path.map((p) => p.label).join(" / ") : d("root")}
                          </span>
                          {searchable ? (
                            <form
                              className="remote-search"
                              onSubmit={(event) => {
                                event.preventDefault();
                                setQuery(searchText.trim());
                                if (selected && !templateChecked.current.has(selected.sourceId))
                                  void checkSearchTemplate(selected);
                              }}
                            >
                              <input
                                type="search"
                                aria-label={d("searchRemoteFiles")}
                                placeholder={d("searchRemoteFiles")}
                                value={searchText}
                                onChange={(e) => setSearchText(e.target.value)}
                              />
                              <button type="submit" aria-label={d("runSearch")}>
                                {d("search")}
                              </button>
                            </form>
                          ) : (
                            <input
                              type="search"
                              className="remote-filter"
                              aria-label={t("import.filter")}
                              placeholder={t("import.filter")}
                              value={filter}
                              onChange={(e) => setFilter(e.target.value)}
                            />
                          )}
                        </div>
                        {movedTo && !loading ? (
                          <p className="remote-moved" role="status">
                            <button
                              type="button"
                              disabled={busyKey === "source-save"}
                              onClick={() => void saveMovedAddress(selected)}
                            >
                              {d("saveNewAddress")}
                            </button>
                          </p>
                        ) : null}
                        {searchable && templateWarnings.get(selected.sourceId) ? (
                          <p className="remote-search-warning" role="status">
                            {templateWarnings.get(selected.sourceId)}
                          </p>
                        ) : null}
                        {listingCut && !loading ? (
                          <p className="remote-listing-cut" role="status">
                            {d(selected.sourceKind === "S3" ? "listingCutAtItsLimit" : "listingCutAfterItsFirstPages")}
                          </p>
                        ) : null}
                        <RemoteFileList
                          records={shown}
                          selection={selection}
                          loading={loading}
                          error={listingError}
                          query={query}
                          failures={startFailures}
                          t={t}
                          onEnter={(item) => {
                            setPath((p) => [...p, { id: item.remoteId, label: shownName(item, t) }]);
                            setQuery("");
                            setSearchText("");
                          }}
                          onToggle={(item) =>
                            setSelection((current) => {
                              const next = new Set(current);
                              if (next.has(item.remoteId)) next.delete(item.remoteId);
                              else next.add(item.remoteId);
                              return next;
                            })
                          }
                          onRetry={() => setListingRound((n) => n + 1)}
                        />
                        <footer className="remote-browser-footer">
                          <span className="remote-selection-summary">
                            {t("import.selection", { count: selectedCount, total: records.length })}
                          </span>
                          <button
                            type="button"
                            className="primary"
                            disabled={!selectedCount || !!busyKey || loading || !!listingError}
                            onClick={() => void importSelected()}
                          >
                            {d("import", { value1: selectedCount })}
                          </button>
                        </footer>
                      </>
                    )}
                  </>
                )}
              </div>
            </section>
          )}
          {tasksOpen ? (
            <OnlineTaskPanel
              tasks={tasks}
              busyKey={busyKey}
              t={t}
              onAction={(task, action) => void taskAction(task, action)}
              onRefresh={() => void loadTasks().catch(fail)}
            />
          ) : null}
        </div>
        {message ? (
          <p className="online-import-message" role="status">
            {message}
          </p>
        ) : null}
      </div>
    </div>
  );
}
