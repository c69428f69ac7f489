// The image viewer of the comic page: one page image over the whole window, zoomed and rotated freely. It is
// modal: Escape closes it before any other handler sees the key, and a click outside its toolbar closes it too.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../../i18n/useI18n";

export const VIEWER_ZOOM_MIN = 0.25;
export const VIEWER_ZOOM_MAX = 5;
export const VIEWER_ZOOM_STEP = 0.15;

export function viewerZoom(value: number): number {
  return Math.min(VIEWER_ZOOM_MAX, Math.max(VIEWER_ZOOM_MIN, Math.round(value * 20) / 20));
}

interface ComicImageViewerProps {
  src: string;
  pageNumber: number;
  onClose: () => void;
}

export function ComicImageViewer({ src, pageNumber, onClose }: ComicImageViewerProps) {
  const { t } = useI18n();
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onClose();
    };
    // The capture phase of the window runs before the page's own key handling.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  const change = (step: number) => setZoom((value) => viewerZoom(value + step));
  return createPortal(
    <div
      className="comic-image-viewer"
      role="dialog"
      aria-modal="true"
      aria-label={t("page.comicReaderPage.imageViewerForPage", { value1: pageNumber })}
      onClick={onClose}
      onWheel={(event) => change(event.deltaY < 0 ? VIEWER_ZOOM_STEP : -VIEWER_ZOOM_STEP)}
    >
      <div className="comic-image-viewer-toolbar" onClick={(event) => event.stopPropagation()}>
        <button type="button" onClick={() => change(-VIEWER_ZOOM_STEP)}>
          {t("page.comicReaderPage.zoomOut")}
        </button>
        <output className="comic-image-viewer-zoom">{Math.round(zoom * 100)}%</output>
        <button type="button" onClick={() => change(VIEWER_ZOOM_STEP)}>
          {t("page.comicReaderPage.zoomIn")}
        </button>
        <button type="button" onClick={() => setRotation((value) => value - 90)}>
          {t("component.avatarCropDialog.rotateLeft")}
        </button>
        <button type="button" onClick={() => setRotation((value) => value + 90)}>
          {t("component.avatarCropDialog.rotateRight")}
        </button>
        <button
          type="button"
          onClick={() => {
            setZoom(1);
            setRotation(0);
          }}
        >
          {t("page.comicReaderPage.reset")}
        </button>
        <button type="button" className="comic-image-viewer-close" onClick={onClose}>
          {t("app.close")}
        </button>
      </div>
      <img
        className="comic-image-viewer-image"
        src={src}
        alt=""
        draggable={false}
        style={{ transform: `rotate(${rotation}deg) scale(${zoom})` }}
      />
    </div>,
    document.body,
  );
}
