// The confirmation host: answers confirmAction requests one at a time, in the order they were asked.
import { useEffect, useRef, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import type { ConfirmRequest } from "./feedback";

export function AppConfirmDialog() {
  const { t } = useI18n();
  const [queue, setQueue] = useState<ConfirmRequest[]>([]);
  const queueRef = useRef<ConfirmRequest[]>([]);
  queueRef.current = queue;
  const cancelButton = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const current = queue[0];

  useEffect(() => {
    const onConfirm = (event: Event) => {
      const request = (event as CustomEvent<{ request?: ConfirmRequest }>).detail?.request;
      if (!request) return;
      event.preventDefault();
      setQueue((pending) => [...pending, request]);
    };
    window.addEventListener(WINDOW_EVENTS.confirm, onConfirm);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.confirm, onConfirm);
      for (const request of queueRef.current) request.resolve(false);
    };
  }, []);

  useEffect(() => {
    if (!current) return;
    const frame = requestAnimationFrame(() => cancelButton.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [current]);

  const answer = (value: boolean) => {
    if (!current) return;
    current.resolve(value);
    setQueue((pending) => pending.filter((request) => request !== current));
    const back = current.returnFocus;
    requestAnimationFrame(() => {
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    });
  };

  if (!current) return null;
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      answer(false);
    } else if (event.key === "Tab") {
      const buttons = [...(dialog.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
      event.preventDefault();
      buttons[next].focus();
    }
  };
  return (
    <div className="confirm-backdrop" onMouseDown={(event) => event.target === event.currentTarget && answer(false)}>
      <div
        ref={dialog}
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        onKeyDown={onKeyDown}
      >
        <h2 id="confirm-title">{t("component.appConfirmDialog.confirmAction")}</h2>
        <p className="confirm-message">{current.message}</p>
        <div className="confirm-actions">
          <button type="button" ref={cancelButton} onClick={() => answer(false)}>
            {t("app.cancel")}
          </button>
          <button type="button" className="primary" onClick={() => answer(true)}>
            {t("component.appConfirmDialog.continue")}
          </button>
        </div>
      </div>
    </div>
  );
}
