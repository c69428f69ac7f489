// Small pieces of reader chrome every reader page uses: auto-hiding controls, the click that toggles them, the
// window's full screen, the icon button, the session duration, the suppression of the web view's find bar, and the
// focus a toolbar's choice hands back to the page.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import { toggleFullscreen } from "../services/readerApi/reader";
import { useReaderFrame } from "./readerFrameContext";
import { type SessionTime, useSessionSeconds } from "./sessionTime";
import { windowOps } from "../bridge/windowOps";

export const AUTO_HIDE_MS = 2_400;
export const CLICK_TOGGLE_MS = 180;

export function useAutoHideControls(enabled: boolean, suspended = false) {
  const [controlsHidden, setControlsHidden] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hiddenNow = useRef(controlsHidden);
  hiddenNow.current = controlsHidden;
  const armed = enabled && !suspended;
  const stop = () => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
  };
  const arm = useCallback(() => {
    stop();
    if (!armed) return;
    timer.current = setTimeout(() => setControlsHidden(true), AUTO_HIDE_MS);
  }, [armed]);
  useEffect(() => {
    // Disabling or suspending stops the timer but leaves hidden controls hidden.
    if (armed) arm();
    else stop();
    return stop;
  }, [armed, arm]);
  const reveal = useCallback(() => {
    hiddenNow.current = false;
    setControlsHidden(false);
    arm();
  }, [arm]);
  const toggle = useCallback(() => {
    if (hiddenNow.current) {
      reveal();
      return;
    }
    stop();
    hiddenNow.current = true;
    setControlsHidden(true);
  }, [reveal]);
  return { controlsHidden, reveal, toggle };
}

const INTERACTIVE = "a, button, input, select, textarea, [contenteditable='true'], [role='button'], [role='slider']";

export interface ClickToggleRequest {
  target: EventTarget | null;
  clickCount?: number;
  selectedText?: string;
}

/** A single plain click on the page toggles the controls 180 ms later (so a double click can still win). */
export function useClickToggle(toggle: () => void) {
  const { compact } = useReaderFrame();
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancel = useCallback(() => {
    if (pending.current !== undefined) clearTimeout(pending.current);
    pending.current = undefined;
  }, []);
  useEffect(() => cancel, [cancel]);
  const request = useCallback(
    ({ target, clickCount = 1, selectedText = "" }: ClickToggleRequest) => {
      cancel();
      if (compact || clickCount > 1 || selectedText.trim() !== "") return;
      if (target instanceof Element && target.closest(INTERACTIVE)) return;
      pending.current = setTimeout(() => {
        pending.current = undefined;
        toggle();
      }, CLICK_TOGGLE_MS);
    },
    [cancel, compact, toggle],
  );
  return { request, cancel };
}

export function useReaderFullscreen() {
  const [isFullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    let newest = 0;
    const reread = () => {
      const asked = ++newest;
      if (!isHostAvailable()) {
        setFullscreen(document.fullscreenElement != null);
        return;
      }
      windowOps.isFullscreen().then(
        (value) => {
          if (asked === newest) setFullscreen(value === true);
        },
        () => undefined,
      );
    };
    reread();
    window.addEventListener("resize", reread);
    window.addEventListener("focus", reread);
    document.addEventListener("fullscreenchange", reread);
    return () => {
      window.removeEventListener("resize", reread);
      window.removeEventListener("focus", reread);
      document.removeEventListener("fullscreenchange", reread);
    };
  }, []);
  const toggleReaderFullscreen = useCallback(async () => {
    const next = await toggleFullscreen();
    setFullscreen(next);
    return next;
  }, []);
  return { isFullscreen, toggleReaderFullscreen };
}

export function IconButton({
  label,
  children,
  onClick,
  pressed,
  disabled,
}: {
  label: string;
  children: ReactNode;
  onClick?: () => void;
  pressed?: boolean;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className="icon-button"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** Hours, minutes and seconds, each at least two digits; hours go on past 24. */
export function formatReadingDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)}`;
}

/** The session's reading time; it alone renders when a second passes. */
export function SessionDuration({ time }: { time: SessionTime }) {
  const { t } = useI18n();
  const seconds = useSessionSeconds(time);
  return (
    <time className="reader-session-duration" dateTime={`PT${Math.max(0, Math.floor(seconds))}S`}>
      {t("component.readerChrome.session", { readingDuration: formatReadingDuration(seconds) })}
    </time>
  );
}

/** Keeps the web view's own find bar away: the reader pages have their own search. */
export function suppressFindBar(event: KeyboardEvent): void {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") event.preventDefault();
}

/**
 * The page's way back to the library, named as the library is: the product's name on it read as a title, not as
 * the way out.
 */
export function BackToLibraryButton({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="reader-brand" title={t("app.backToLibrary")} onClick={onBack}>
      {t("app.backToLibrary")}
    </button>
  );
}
