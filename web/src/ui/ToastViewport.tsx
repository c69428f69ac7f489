// The toast host: short notices at the lower right, at most four, each leaving after its duration or on a click.
import { Check, CircleAlert, Info, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { translate } from "../i18n/i18n";
import { useI18n } from "../i18n/useI18n";
import type { ToastEventDetail, ToastRequest, ToastTone } from "./feedback";

interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
  source: ToastRequest;
  phase: "entering" | "visible" | "exiting";
}

const ENTER_MS = 200;
const EXIT_MS = 130;
const MAX_TOASTS = 4;

function motionReduced(): boolean {
  if (document.documentElement.dataset.reduceMotion === "true") return true;
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function ToastViewport() {
  const { language } = useI18n();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>[]>());
  const nextId = useRef(1);
  const leaveRef = useRef<(id: number) => void>(() => undefined);

  useEffect(() => {
    const allTimers = timers.current;
    const clearTimers = (id: number) => {
      for (const timer of allTimers.get(id) ?? []) clearTimeout(timer);
      allTimers.delete(id);
    };
    const later = (id: number, ms: number, work: () => void) => {
      const list = allTimers.get(id) ?? [];
      list.push(setTimeout(work, ms));
      allTimers.set(id, list);
    };
    const remove = (id: number) => {
      clearTimers(id);
      setToasts((current) => current.filter((toast) => toast.id !== id));
    };
    const leave = (id: number) => {
      clearTimers(id);
      if (motionReduced()) {
        remove(id);
        return;
      }
      setToasts((current) => current.map((toast) => (toast.id === id ? { ...toast, phase: "exiting" } : toast)));
      later(id, EXIT_MS, () => remove(id));
    };
    leaveRef.current = leave;

    const onToast = (event: Event) => {
      const detail = (event as CustomEvent<ToastEventDetail>).detail;
      if (!detail?.item || detail.item.message.trim() === "") return;
      const id = nextId.current++;
      const { message, tone } = detail.item;
      const source = detail.item;
      setToasts((current) => {
        const kept = current.filter((toast) => toast.message !== message);
        for (const toast of current) if (toast.message === message) clearTimers(toast.id);
        const next = [...kept, { id, message, tone, source, phase: "entering" as const }];
        for (const toast of next.slice(0, Math.max(0, next.length - MAX_TOASTS))) clearTimers(toast.id);
        return next.slice(-MAX_TOASTS);
      });
      later(id, ENTER_MS, () =>
        setToasts((current) => current.map((toast) => (toast.id === id ? { ...toast, phase: "visible" } : toast))),
      );
      later(id, Math.max(ENTER_MS, detail.duration ?? 0), () => leave(id));
    };
    window.addEventListener(WINDOW_EVENTS.toast, onToast);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.toast, onToast);
      for (const id of [...allTimers.keys()]) clearTimers(id);
    };
  }, []);

  return (
    <div className="toast-viewport" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <button
          type="button"
          key={toast.id}
          className={`toast tone-${toast.tone}`}
          data-phase={toast.phase}
          data-testid="toast"
          onClick={() => leaveRef.current(toast.id)}
        >
          <span className="toast-icon" aria-hidden="true">
            {toast.tone === "error" ? (
              <CircleAlert size={16} aria-hidden />
            ) : toast.tone === "info" ? (
              <Info size={16} aria-hidden />
            ) : (
              <Check size={16} aria-hidden />
            )}
          </span>
          <span className="toast-message">
            {toast.source.key ? translate(toast.source.key, toast.source.values, language) : toast.message}
          </span>
          <span className="toast-close" aria-hidden="true">
            <X size={14} />
          </span>
        </button>
      ))}
    </div>
  );
}
