// The reader window's own frame (the window has no system decorations): the title bar with the tab strip and the
// window buttons, and the compact reading modes, in which the window shrinks to a small, optionally translucent
// and always-on-top window, or to a strip of a few text lines whose tools appear only on demand. It publishes the
// frame's mode to the pages through ReaderFrameContext.
import { ChevronLeft, ChevronRight, Copy, Menu, Minus, Plus, Square, X } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import { hostErrorText } from "../errors/hostErrorText";
import { listPublications } from "../services/readerApi/library";
import { setReaderWindowOpacity, showReaderSystemMenu } from "../services/readerApi/reader";
import {
  type FrameMode,
  COMPACT_MIN_HEIGHT,
  COMPACT_MIN_WIDTH,
  COLLAPSED_HEIGHT,
  NORMAL_MIN_HEIGHT,
  NORMAL_MIN_WIDTH,
  compactWindowHeight,
  placeCompactWindow,
} from "./frameGeometry";
import { type PickerState, ReaderBookPicker, ReaderCompactSettings } from "./ReaderFrameDialogs";
import { ReaderFrameContext, type ReaderFrameContextValue } from "./readerFrameContext";
import { type TabEntry, isTextCapable } from "./tabs";
import { useFrameDocuments } from "./useFrameDocuments";
import { useEbookPreferences, useWindowPreferences } from "./usePreferences";
import { type LogicalSize, windowOps } from "../bridge/windowOps";

export interface ReaderWindowFrameProps {
  active: TabEntry | null;
  tabs: readonly TabEntry[];
  ready: boolean;
  onActivate: (publicationId: string) => Promise<boolean>;
  onCloseTab: (publicationId: string) => void | Promise<void>;
  onCloseReader: () => void | Promise<void>;
  children?: ReactNode;
}

interface SavedGeometry {
  size: LogicalSize;
  maximized: boolean;
  fullscreen: boolean;
}

const TOOLS_HIDE_MS = 300;
const CONTEXT_MENU_EXEMPT = "button,input,select,textarea,[role='dialog']";
const CLICK_HIDE_EXEMPT = ".reader-window-titlebar,.progress-control,[role='dialog'],a,button,input,select,textarea";

function selectedText(): string {
  return window.getSelection?.()?.toString() ?? "";
}

function closestIn(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null;
}

export function ReaderWindowFrame({
  active,
  tabs,
  ready,
  onActivate,
  onCloseTab,
  onCloseReader,
  children,
}: ReaderWindowFrameProps) {
  const { t } = useI18n();
  const [preferences, savePreferences] = useWindowPreferences();
  const [ebook, updateEbook] = useEbookPreferences();
  const [mode, setMode] = useState<FrameMode>("normal");
  const [collapsed, setCollapsed] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [picker, setPicker] = useState<PickerState | null>(null);
  const [maximized, setMaximized] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [windowError, setWindowError] = useState("");
  const [toolsShown, setToolsShown] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tabStrip = useRef<HTMLDivElement | null>(null);
  const shell = useRef<HTMLDivElement | null>(null);

  const compact = mode !== "normal";
  const format = active?.format ?? "";
  const textCapable = isTextCapable(format);
  const dialogOpen = settingsOpen || picker !== null;
  const toolsVisible = !compact || toolsShown || dialogOpen;
  const showWindowError = useCallback(() => setWindowError(t("readerWindow.windowError")), [t]);

  const context = useMemo<ReaderFrameContextValue>(
    () => ({ compact, textStrip: mode === "strip" && textCapable, ready, collapsed }),
    [compact, mode, textCapable, ready, collapsed],
  );

  const closeDialogs = useCallback(() => {
    setSettingsOpen(false);
    setPicker(null);
  }, []);

  // Tools fall back to hidden whenever the mode or the way of revealing them changes.
  useEffect(() => setToolsShown(false), [mode, preferences.reveal]);

  useEffect(() => {
    const enter = () => setMode("compact");
    window.addEventListener(WINDOW_EVENTS.compactEnter, enter);
    return () => window.removeEventListener(WINDOW_EVENTS.compactEnter, enter);
  }, []);

  // Nothing to read: back to the normal window.
  useEffect(() => {
    if (active) return;
    setMode("normal");
    setCollapsed(false);
    closeDialogs();
  }, [active, closeDialogs]);

  const activeId = active?.publicationId;
  useEffect(() => {
    const selected = tabStrip.current?.querySelector<HTMLElement>("[aria-selected='true']");
    if (selected && typeof selected.scrollIntoView === "function") selected.scrollIntoView({ block: "nearest" });
  }, [activeId]);

  // Window geometry: serialised on one chain; a run superseded before its turn does nothing.
  const geometryChain = useRef<Promise<void>>(Promise.resolve());
  const geometryGeneration = useRef(0);
  const savedGeometry = useRef<SavedGeometry | null>(null);
  const { lines, alwaysOnTop, opacity } = preferences;
  const { fontSize, lineHeight } = ebook;
  useEffect(() => {
    if (!isHostAvailable()) return;
    const generation = ++geometryGeneration.current;
    geometryChain.current = geometryChain.current.then(async () => {
      if (generation !== geometryGeneration.current) return;
      try {
        if (compact && !savedGeometry.current) {
          const [size, wasMaximized, wasFullscreen] = await Promise.all([
            windowOps.innerSize(),
            windowOps.isMaximized(),
            windowOps.isFullscreen(),
          ]);
          savedGeometry.current = { size, maximized: wasMaximized, fullscreen: wasFullscreen };
          if (wasFullscreen) await windowOps.setFullscreen(false);
          await windowOps.unmaximize();
        }
        await windowOps.setAlwaysOnTop(compact && alwaysOnTop);
        if (!compact) {
          await windowOps.setMinSize(NORMAL_MIN_WIDTH, NORMAL_MIN_HEIGHT);
          const saved = savedGeometry.current;
          if (saved) {
            await windowOps.setSize(saved.size.width, saved.size.height);
            if (saved.maximized) await windowOps.maximize();
            if (saved.fullscreen) await windowOps.setFullscreen(true);
            savedGeometry.current = null;
          }
          return;
        }
        const height = compactWindowHeight({ mode, collapsed, lines, fontSize, lineHeight, textCapable, format });
        await windowOps.setMinSize(COMPACT_MIN_WIDTH, collapsed ? COLLAPSED_HEIGHT : COMPACT_MIN_HEIGHT);
        const [monitor, position] = await Promise.all([windowOps.currentMonitor(), windowOps.outerPosition()]);
        const placement = placeCompactWindow(height, monitor, position);
        await windowOps.setSize(placement.width, placement.height);
        if (placement.position && (placement.position.x !== position?.x || placement.position.y !== position?.y))
          await windowOps.setPosition(placement.position.x, placement.position.y);
      } catch {
        showWindowError();
      }
    });
  }, [compact, mode, collapsed, lines, alwaysOnTop, fontSize, lineHeight, textCapable, format, showWindowError]);

  // Opacity: the preference in the compact modes, fully opaque in the normal window.
  useEffect(() => {
    setReaderWindowOpacity(compact ? opacity : 100).catch(showWindowError);
  }, [compact, opacity, showWindowError]);

  // Maximize and full-screen state, re-read after every resize and when the window gets the focus.
  const rereadWindowState = useCallback(() => {
    windowOps.isMaximized().then(
      (value) => setMaximized(value === true),
      () => undefined,
    );
    windowOps.isFullscreen().then(
      (value) => setFullscreen(value === true),
      () => undefined,
    );
  }, []);
  useEffect(() => {
    rereadWindowState();
    window.addEventListener("resize", rereadWindowState);
    window.addEventListener("focus", rereadWindowState);
    return () => {
      window.removeEventListener("resize", rereadWindowState);
      window.removeEventListener("focus", rereadWindowState);
    };
  }, [rereadWindowState]);

  const hideTools = useCallback(() => {
    if (hideTimer.current !== undefined) clearTimeout(hideTimer.current);
    hideTimer.current = undefined;
    setToolsShown(false);
  }, []);
  const showTools = useCallback(() => {
    if (hideTimer.current !== undefined) clearTimeout(hideTimer.current);
    hideTimer.current = undefined;
    setToolsShown(true);
  }, []);
  useEffect(() => () => clearTimeout(hideTimer.current), []);

  // Leaving the window hides the tools and closes the dialogs; a compact window may fold itself away.
  useEffect(() => {
    const onBlur = () => {
      hideTools();
      closeDialogs();
      if (compact && preferences.collapseOnBlur) setCollapsed(true);
    };
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [compact, preferences.collapseOnBlur, hideTools, closeDialogs]);

  const openPicker = useCallback(() => {
    setPicker({ items: null, error: "" });
    listPublications().then(
      (items) => setPicker((current) => (current ? { items, error: "" } : current)),
      (failure: unknown) =>
        setPicker((current) =>
          current ? { items: [], error: `${t("app.couldNotOpen")}：${hostErrorText(failure)}` } : current,
        ),
    );
  }, [t]);

  const choosePublication = useCallback(
    async (publicationId: string) => {
      const done = await onActivate(publicationId);
      if (done) setPicker(null);
    },
    [onActivate],
  );

  const systemMenu = useCallback(() => {
    showReaderSystemMenu().catch(showWindowError);
  }, [showWindowError]);

  const toggleMaximize = useCallback(() => {
    windowOps.toggleMaximize().then(rereadWindowState).catch(showWindowError);
  }, [rereadWindowState, showWindowError]);

  // Keyboard of the whole window, in the capture phase so that it comes before the page's own keys.
  const keyState = useRef({ compact, dialogOpen, settingsOpen, tabs, activeId, onActivate, onCloseTab });
  keyState.current = { compact, dialogOpen, settingsOpen, tabs, activeId, onActivate, onCloseTab };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const state = keyState.current;
      if (event.altKey && event.key === " ") {
        event.preventDefault();
        systemMenu();
      } else if (event.key === "Escape" && (state.compact || state.dialogOpen)) {
        event.preventDefault();
        if (state.settingsOpen) setSettingsOpen(false);
        else if (state.dialogOpen) setPicker(null);
        else hideTools();
      } else if (state.compact && (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10"))) {
        event.preventDefault();
        showTools();
      } else if (event.ctrlKey && event.key === "Tab") {
        event.preventDefault();
        if (state.tabs.length < 2) return;
        const index = state.tabs.findIndex((tab) => tab.publicationId === state.activeId);
        const step = event.shiftKey ? -1 : 1;
        const next = state.tabs[(index + step + state.tabs.length) % state.tabs.length];
        void state.onActivate(next.publicationId);
      } else if (event.ctrlKey && !event.shiftKey && event.key.toLowerCase() === "w") {
        event.preventDefault();
        if (state.activeId) void state.onCloseTab(state.activeId);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [systemMenu, hideTools, showTools]);

  useFrameDocuments(shell, compact, {
    showTools,
    hideTools,
    state: () => ({ reveal: preferences.reveal, toolsShown, dialogOpen }),
  });

  const hover = preferences.reveal === "hover";
  const shellHandlers = {
    onPointerEnter: () => {
      if (hideTimer.current !== undefined) clearTimeout(hideTimer.current);
      hideTimer.current = undefined;
      if (hover) setToolsShown(true);
    },
    onPointerMove: () => {
      if (compact && hover) showTools();
    },
    onPointerLeave: () => {
      if (!hover) return;
      if (hideTimer.current !== undefined) clearTimeout(hideTimer.current);
      hideTimer.current = setTimeout(() => {
        hideTimer.current = undefined;
        setToolsShown(false);
      }, TOOLS_HIDE_MS);
    },
    onContextMenu: (event: React.MouseEvent) => {
      if (!compact || closestIn(event.target, CONTEXT_MENU_EXEMPT) || selectedText().trim() !== "") return;
      event.preventDefault();
      showTools();
    },
    onClickCapture: (event: React.MouseEvent) => {
      if (!compact || hover || !toolsShown || dialogOpen) return;
      if (closestIn(event.target, CLICK_HIDE_EXEMPT)) return;
      event.stopPropagation();
      event.preventDefault();
      hideTools();
    },
  };

  const turnPage = (key: "ArrowLeft" | "ArrowRight") => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  };

  const title = active?.title || "Brelm Reader";
  const browserOpacity = !isHostAvailable() && compact ? opacity / 100 : 1;

  return (
    <ReaderFrameContext.Provider value={context}>
      <div
        ref={shell}
        className="reader-window-shell"
        data-compact={String(compact)}
        data-mode={mode}
        data-collapsed={String(collapsed)}
        data-tools-visible={String(toolsVisible)}
        data-fullscreen={String(fullscreen)}
        style={{ "--compact-opacity": browserOpacity } as React.CSSProperties}
        {...shellHandlers}
      >
        <header className="reader-window-titlebar" inert={dialogOpen}>
          {compact ? (
            <CompactTitleBar
              title={title}
              collapsed={collapsed}
              mode={mode}
              textCapable={textCapable}
              alwaysOnTop={alwaysOnTop}
              onMode={setMode}
              onExpand={() => setCollapsed(false)}
              onCollapse={() => setCollapsed(true)}
              onSwitchBook={openPicker}
              onToggleAlwaysOnTop={() => savePreferences({ alwaysOnTop: !alwaysOnTop })}
              onSettings={() => setSettingsOpen(true)}
            />
          ) : preferences.multiTab ? (
            <>
              <button
                type="button"
                className="icon-button"
                aria-label={t("readerWindow.openTabs")}
                title={t("readerWindow.openTabs")}
                onClick={openPicker}
              >
                <Menu size={16} aria-hidden />
              </button>
              <div className="reader-tab-strip" role="tablist" aria-label={t("readerWindow.openTabs")} ref={tabStrip}>
                {tabs.map((tab) => (
                  <ReaderTab
                    key={tab.publicationId}
                    tab={tab}
                    selected={tab.publicationId === activeId}
                    onActivate={() => void onActivate(tab.publicationId)}
                    onClose={() => void onCloseTab(tab.publicationId)}
                  />
                ))}
              </div>
              <button
                type="button"
                className="icon-button"
                aria-label={t("readerWindow.newTab")}
                title={t("readerWindow.newTab")}
                onClick={openPicker}
              >
                <Plus size={16} aria-hidden />
              </button>
            </>
          ) : (
            <>
              <span className="reader-window-title" dir="auto">
                {title}
              </span>
              {active && !textCapable ? (
                <button type="button" onClick={() => setMode("compact")}>
                  {t("readerWindow.compact")}
                </button>
              ) : null}
            </>
          )}
          {compact ? (
            <button
              type="button"
              className="reader-window-normal"
              onClick={() => {
                setMode("normal");
                setCollapsed(false);
              }}
            >
              {t("readerWindow.normal")}
            </button>
          ) : (
            <>
              <div
                className="reader-window-drag-area"
                onMouseDown={(event) => {
                  if (event.button === 0 && event.detail < 2) windowOps.startDragging().catch(() => undefined);
                }}
                onDoubleClick={toggleMaximize}
                onContextMenu={(event) => {
                  event.preventDefault();
                  systemMenu();
                }}
              />
              <div className="reader-window-buttons">
                <button
                  type="button"
                  aria-label={t("app.minimize")}
                  title={t("app.minimize")}
                  onClick={() => windowOps.minimize().catch(showWindowError)}
                >
                  <Minus size={16} aria-hidden />
                </button>
                <button
                  type="button"
                  aria-label={maximized ? t("app.restore") : t("app.maximize")}
                  title={maximized ? t("app.restore") : t("app.maximize")}
                  onClick={toggleMaximize}
                >
                  {maximized ? <Copy size={14} aria-hidden /> : <Square size={14} aria-hidden />}
                </button>
                <button
                  type="button"
                  className="reader-window-close"
                  aria-label={t("app.close")}
                  title={t("app.close")}
                  onClick={() => void onCloseReader()}
                >
                  <X size={16} aria-hidden />
                </button>
              </div>
            </>
          )}
        </header>
        {windowError ? (
          <div className="reader-window-error" role="alert">
            <span>{windowError}</span>
            <button type="button" aria-label={t("app.close")} onClick={() => setWindowError("")}>
              <X size={14} aria-hidden />
            </button>
          </div>
        ) : null}
        <main className="reader-window-body" inert={collapsed || dialogOpen}>
          {children}
          {compact && !collapsed ? (
            <div className="reader-window-page-turns">
              <button
                type="button"
                aria-label={t("component.addPublicationDialog.previousPage")}
                onClick={() => turnPage("ArrowLeft")}
              >
                <ChevronLeft size={18} aria-hidden />
              </button>
              <button
                type="button"
                aria-label={t("component.addPublicationDialog.nextPage")}
                onClick={() => turnPage("ArrowRight")}
              >
                <ChevronRight size={18} aria-hidden />
              </button>
            </div>
          ) : null}
        </main>
        {dialogOpen ? (
          <div
            className="reader-window-overlay"
            onMouseDown={(event) => {
              if (event.target === event.currentTarget) closeDialogs();
            }}
          >
            {settingsOpen ? (
              <ReaderCompactSettings
                preferences={preferences}
                onPreferences={savePreferences}
                fontSize={fontSize}
                onFontSize={(value) => updateEbook({ fontSize: value })}
                textCapable={textCapable}
                onDone={() => {
                  setSettingsOpen(false);
                  hideTools();
                }}
              />
            ) : picker ? (
              <ReaderBookPicker
                state={picker}
                tabs={tabs}
                activeId={activeId}
                onChoose={(id) => void choosePublication(id)}
                onCompact={() => {
                  setPicker(null);
                  setMode("compact");
                }}
              />
            ) : null}
          </div>
        ) : null}
      </div>
    </ReaderFrameContext.Provider>
  );
}

function ReaderTab({
  tab,
  selected,
  onActivate,
  onClose,
}: {
  tab: TabEntry;
  selected: boolean;
  onActivate: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const label = tab.title || t("app.preparingReader");
  return (
    <div className="reader-tab" data-publication-id={tab.publicationId} data-active={String(selected)}>
      <button
        type="button"
        role="tab"
        aria-selected={selected}
        title={tab.title}
        dir="auto"
        onClick={onActivate}
        onMouseDown={(event) => {
          if (event.button === 1) event.preventDefault();
        }}
        onAuxClick={(event) => {
          if (event.button === 1) onClose();
        }}
      >
        {label}
      </button>
      <button
        type="button"
        className="reader-tab-close"
        aria-label={t("readerWindow.closeTab", { title: label })}
        title={t("readerWindow.closeTab", { title: label })}
        onClick={onClose}
      >
        <X size={12} aria-hidden />
      </button>
    </div>
  );
}

function CompactTitleBar(props: {
  title: string;
  collapsed: boolean;
  mode: FrameMode;
  textCapable: boolean;
  alwaysOnTop: boolean;
  onMode: (mode: FrameMode) => void;
  onExpand: () => void;
  onCollapse: () => void;
  onSwitchBook: () => void;
  onToggleAlwaysOnTop: () => void;
  onSettings: () => void;
}) {
  const { t } = useI18n();
  return (
    <>
      <span
        className="reader-window-title"
        dir="auto"
        onMouseDown={(event) => {
          if (event.button === 0) windowOps.startDragging().catch(() => undefined);
        }}
      >
        {props.title}
      </span>
      {props.collapsed ? (
        <button type="button" onClick={props.onExpand}>
          {t("app.restore")}
        </button>
      ) : (
        <>
          <select
            aria-label={t("readerWindow.shape")}
            value={props.mode === "strip" && props.textCapable ? "strip" : "compact"}
            onChange={(event) => props.onMode(event.target.value === "strip" ? "strip" : "compact")}
          >
            <option value="compact">{t("readerWindow.smallWindow")}</option>
            <option value="strip" disabled={!props.textCapable}>
              {t("readerWindow.textStrip")}
            </option>
          </select>
          <button type="button" onClick={props.onSwitchBook}>
            {t("readerWindow.switchBook")}
          </button>
          <button type="button" aria-pressed={props.alwaysOnTop} onClick={props.onToggleAlwaysOnTop}>
            {t("readerWindow.alwaysOnTop")}
          </button>
          <button type="button" onClick={props.onSettings}>
            {t("readerWindow.compactSettings")}
          </button>
          <button type="button" onClick={props.onCollapse}>
            {t("readerWindow.collapse")}
          </button>
        </>
      )}
    </>
  );
}

/** Sends the frame into the small window (the reader pages' settings offer this too). */
export function enterCompactMode(): void {
  dispatchWindowEvent(WINDOW_EVENTS.compactEnter);
}
