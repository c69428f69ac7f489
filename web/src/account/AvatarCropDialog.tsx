// The avatar crop dialog: the prepared picture in a cropper whose square frame cannot leave the image, with zoom,
// rotation, reset and a way back to another picture; saving renders the chosen square as the 512 by 512 JPEG the
// upload takes. It lies above everything else and holds the keyboard while open: Escape closes it unless it is
// busy, and Tab cycles among its own controls.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Cropper, type CropperRef, ImageRestriction } from "react-advanced-cropper";
import "react-advanced-cropper/dist/style.css";
import { ImageUp, RefreshCcw, RotateCcw, RotateCw, X, ZoomIn, ZoomOut } from "lucide-react";
import type { TranslateFunction } from "../i18n/useI18n";
import { AVATAR_CANVAS_OPTIONS, avatarJpeg } from "./avatarImage";
import "./avatarCrop.css";

export interface AvatarCropDialogProps {
  /** A data URL or object URL of the picture; a new one starts a new cropper. */
  sourceUrl: string;
  uploading: boolean;
  onCancel: () => void;
  onConfirm: (blob: Blob) => Promise<void>;
  onError: (error: unknown) => void;
  onReplace: () => void;
  t: TranslateFunction;
}

const ZOOM_OUT = 0.85;
const ZOOM_IN = 1.15;
const ROTATE_STEP = 90;
const CONTROLS = "button:not(:disabled), input:not(:disabled)";

/** Escape and Tab, taken on the window before anything else sees them, while the dialog is open. */
function useDialogKeys(dialog: React.RefObject<HTMLElement | null>, busy: boolean, onCancel: () => void): void {
  const latest = useRef({ busy, onCancel });
  latest.current = { busy, onCancel };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (event.key === "Escape") {
        if (latest.current.busy) return;
        event.preventDefault();
        latest.current.onCancel();
        return;
      }
      if (event.key !== "Tab" || !dialog.current) return;
      const controls = [...dialog.current.querySelectorAll<HTMLElement>(CONTROLS)];
      if (controls.length === 0) return;
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? at <= 0
          ? controls.length - 1
          : at - 1
        : at < 0 || at === controls.length - 1
          ? 0
          : at + 1;
      // The window-wide focus trap must not move focus a second time.
      event.preventDefault();
      event.stopPropagation();
      controls[next]!.focus();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [dialog]);
}

export function AvatarCropDialog({
  sourceUrl,
  uploading,
  onCancel,
  onConfirm,
  onError,
  onReplace,
  t,
}: AvatarCropDialogProps) {
  const cropper = useRef<CropperRef>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  // Ready belongs to one source: a new source is not ready until its own image has loaded.
  const [readySource, setReadySource] = useState<string>();
  const [processing, setProcessing] = useState(false);
  const working = useRef(false);
  const live = useRef(true);
  const ready = readySource === sourceUrl;
  const busy = uploading || processing;

  useEffect(() => {
    live.current = true;
    const frame = requestAnimationFrame(() => closeButton.current?.focus());
    return () => {
      live.current = false;
      cancelAnimationFrame(frame);
    };
  }, []);
  useDialogKeys(dialog, busy, onCancel);

  const confirm = async () => {
    if (!cropper.current || !ready || busy || working.current) return;
    working.current = true;
    setProcessing(true);
    try {
      const blob = await avatarJpeg(cropper.current.getCanvas(AVATAR_CANVAS_OPTIONS));
      await onConfirm(blob);
    } catch (error) {
      onError(error);
    } finally {
      working.current = false;
      if (live.current) setProcessing(false);
    }
  };

  const tool = (key: string, icon: React.ReactNode, action: () => void, disabled: boolean) => (
    <button
      type="button"
      className="icon-button"
      aria-label={t(key)}
      title={t(key)}
      disabled={disabled}
      onClick={action}
    >
      {icon}
    </button>
  );
  const idle = !ready || busy;
  const primary = uploading
    ? "component.avatarCropDialog.uploading"
    : processing
      ? "component.avatarCropDialog.processing"
      : "component.avatarCropDialog.saveAvatar";

  return createPortal(
    <div
      className="avatar-crop-backdrop"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) onCancel();
      }}
    >
      <div
        ref={dialog}
        className="avatar-crop-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="avatar-crop-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="avatar-crop-header">
          <h2 id="avatar-crop-title">{t("component.avatarCropDialog.cropAvatar")}</h2>
          <button
            ref={closeButton}
            type="button"
            className="dialog-close icon-button"
            aria-label={t("app.close")}
            title={t("app.close")}
            disabled={busy}
            onClick={onCancel}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="avatar-crop-stage">
          <Cropper
            key={sourceUrl}
            ref={cropper}
            className="avatar-cropper"
            src={sourceUrl}
            crossOrigin={false}
            imageRestriction={ImageRestriction.stencil}
            stencilProps={{ aspectRatio: 1, movable: !busy, resizable: !busy }}
            disabled={busy}
            onReady={() => setReadySource(sourceUrl)}
            onError={() => {
              setReadySource(undefined);
              onError(new Error("AVATAR_CROP_FAILED"));
            }}
          />
        </div>
        <div className="avatar-crop-toolbar">
          {tool(
            "component.avatarCropDialog.zoomOut",
            <ZoomOut size={16} aria-hidden="true" />,
            () => cropper.current?.zoomImage(ZOOM_OUT),
            idle,
          )}
          {tool(
            "component.avatarCropDialog.zoomIn",
            <ZoomIn size={16} aria-hidden="true" />,
            () => cropper.current?.zoomImage(ZOOM_IN),
            idle,
          )}
          {tool(
            "component.avatarCropDialog.rotateLeft",
            <RotateCcw size={16} aria-hidden="true" />,
            () => cropper.current?.rotateImage(-ROTATE_STEP),
            idle,
          )}
          {tool(
            "component.avatarCropDialog.rotateRight",
            <RotateCw size={16} aria-hidden="true" />,
            () => cropper.current?.rotateImage(ROTATE_STEP),
            idle,
          )}
          {tool(
            "component.avatarCropDialog.resetCrop",
            <RefreshCcw size={16} aria-hidden="true" />,
            () => cropper.current?.reset(),
            idle,
          )}
          {tool(
            "component.avatarCropDialog.chooseAnotherImage",
            <ImageUp size={16} aria-hidden="true" />,
            onReplace,
            busy,
          )}
        </div>
        <footer className="avatar-crop-footer">
          <button type="button" disabled={busy} onClick={onCancel}>
            {t("app.cancel")}
          </button>
          <button type="button" className="primary" disabled={idle} onClick={() => void confirm()}>
            {t(primary)}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
