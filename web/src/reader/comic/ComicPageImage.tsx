// One page image of the comic page: its URL resolved through the host (the margin-cropped display page when
// cropping is on, the plain page when that fails), decoded before it is shown, and its display information handed
// to the page. While loading a placeholder of the page's shape shows; a failure offers to load again. The page hears
// when the placeholder has made way, so that its first content is the page itself.
import { type CSSProperties, useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n/useI18n";
import { resolveComicDisplayPage, resolveComicPage } from "../../services/readerApi/reader";
import type { ComicPage } from "./comicLayout";

/** What the shown image covers of the original page: all of it without cropping. */
export interface DisplayInfo {
  path: string;
  width: number;
  height: number;
  topRatio: number;
  heightRatio: number;
}

function ratioOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : fallback;
}

export async function resolvePageImage(page: ComicPage, crop: boolean): Promise<DisplayInfo> {
  if (crop) {
    try {
      const shown = await resolveComicDisplayPage<Partial<DisplayInfo>>(page.path);
      const heightRatio = ratioOr(shown.heightRatio, 1);
      if (shown.path) {
        return {
          path: shown.path,
          width: typeof shown.width === "number" && shown.width > 0 ? shown.width : page.width,
          height: typeof shown.height === "number" && shown.height > 0 ? shown.height : page.height,
          topRatio: ratioOr(shown.topRatio, 0),
          heightRatio: heightRatio > 0 ? heightRatio : 1,
        };
      }
    } catch {
      // The plain page below is always there to show.
    }
  }
  const path = await resolveComicPage(page.path);
  if (!path) throw new Error("no page image");
  return { path, width: page.width, height: page.height, topRatio: 0, heightRatio: 1 };
}

interface ComicPageImageProps {
  page: ComicPage;
  /** Where the image's URL comes from: the page's shared requests, else a request of its own. */
  resolve?: (page: ComicPage, crop: boolean) => Promise<DisplayInfo>;
  crop: boolean;
  style?: CSSProperties;
  onInfo?: (pageIndex: number, info: DisplayInfo) => void;
  /** Called once the image (or the offer to load it again) is on the page, no longer the loading placeholder. */
  onSettled?: (pageIndex: number) => void;
  /** Hears the steps of a load (the URL known, the image decoded), for the opening trace. */
  onStep?: (pageIndex: number, step: "resolved" | "decoded") => void;
  onDoubleClick?: (info: DisplayInfo) => void;
}

export function ComicPageImage({
  page,
  crop,
  resolve = resolvePageImage,
  style,
  onInfo,
  onSettled,
  onStep,
  onDoubleClick,
}: ComicPageImageProps) {
  const { t } = useI18n();
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<{ status: "loading" | "ready" | "failed"; info?: DisplayInfo }>({
    status: "loading",
  });
  const image = useRef<HTMLImageElement | null>(null);
  useEffect(() => {
    let live = true;
    setState({ status: "loading" });
    resolve(page, crop)
      .then((info) => {
        if (!live) return;
        setState({ status: "loading", info });
        onStep?.(page.index, "resolved");
      })
      .catch(() => {
        if (live) setState({ status: "failed" });
      });
    return () => {
      live = false;
    };
    // onStep is read at the moment of arrival; a new callback does not reload the image.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page, crop, attempt, resolve]);
  // The image element that will be shown loads and decodes the page itself, hidden behind the placeholder: the page
  // is fetched from the host once and decoded once, and shows whole at its first paint.
  const info = state.info;
  const decoding = state.status === "loading" && info !== undefined;
  useEffect(() => {
    const element = image.current;
    if (!decoding || !element || !info) return;
    let live = true;
    const decoded = typeof element.decode === "function" ? element.decode() : Promise.resolve();
    decoded
      .then(() => {
        if (!live) return;
        onStep?.(page.index, "decoded");
        setState({ status: "ready", info });
        onInfo?.(page.index, info);
      })
      .catch(() => {
        if (live) setState({ status: "failed" });
      });
    return () => {
      live = false;
    };
    // onInfo and onStep are read at the moment of arrival.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [decoding, info, page.index]);
  const settled = state.status !== "loading";
  useEffect(() => {
    if (settled) onSettled?.(page.index);
    // Reported when the page settles, not again for a new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settled, page.index]);
  const shownImage =
    info && state.status !== "failed" ? (
      <img
        ref={image}
        className="comic-page-image"
        src={info.path}
        alt=""
        draggable={false}
        loading="eager"
        fetchPriority="high"
        data-page-index={page.index}
        style={state.status === "ready" ? style : { ...style, display: "none" }}
        onDoubleClick={() => onDoubleClick?.(info)}
      />
    ) : null;
  // One tree for every state, so that the element that decoded the page is the one shown.
  return (
    <>
      {shownImage}
      {state.status === "ready" ? null : (
        <div
          className="comic-page-placeholder"
          data-page-index={page.index}
          data-status={state.status}
          style={{ aspectRatio: `${page.width} / ${page.height}` }}
        >
          {state.status === "loading" ? (
            <>
              <span className="comic-spinner" aria-hidden="true" />
              <span>{t("comicImport.loadingPage")}</span>
            </>
          ) : (
            <button type="button" className="comic-retry" onClick={() => setAttempt((value) => value + 1)}>
              {t("comicImport.retry")}
            </button>
          )}
        </div>
      )}
    </>
  );
}
