// The two share dialogs: choosing notes (at most 12) or statistics sections, a live preview redrawn on every change
// of the choice, and saving the picture as PNG.
import { X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { hostErrorText } from "../errors/hostErrorText";
import { showToast } from "../ui/feedback";
import type { ReaderNote } from "../services/readerApi";
import { notePlaceLabel } from "./annotations";
import {
  MAX_SHARED_NOTES,
  STATS_SECTIONS,
  type StatsSection,
  type StatsShareData,
  type Translate,
  renderNotesShareImage,
  renderStatsShareImage,
  saveShareImage,
  shareImageName,
} from "./shareImages";
import { useEscape } from "./useEscape";
import "../styles/dialogFrame.css";

/** Draws the picture whenever the choice changes; an older drawing that ends late is dropped. */
function usePreview(draw: (() => Promise<File>) | undefined, deps: unknown[]) {
  const [file, setFile] = useState<File>();
  const [url, setUrl] = useState<string>();
  const [drawing, setDrawing] = useState(false);
  const [error, setError] = useState("");
  const turn = useRef(0);
  useEffect(() => {
    const mine = ++turn.current;
    setFile(undefined);
    setError("");
    if (!draw) {
      setDrawing(false);
      return;
    }
    setDrawing(true);
    draw()
      .then((next) => {
        if (mine === turn.current) setFile(next);
      })
      .catch((failure: unknown) => {
        if (mine === turn.current) setError(hostErrorText(failure));
      })
      .finally(() => {
        if (mine === turn.current) setDrawing(false);
      });
  }, deps);
  useEffect(() => {
    if (!file || typeof URL.createObjectURL !== "function") {
      setUrl(undefined);
      return;
    }
    const next = URL.createObjectURL(file);
    setUrl(next);
    return () => URL.revokeObjectURL(next);
  }, [file]);
  return { file, url, drawing, error };
}

function ShareFrame(props: {
  title: string;
  translate: Translate;
  side: ReactNode;
  previewHead: string;
  empty: string | undefined;
  preview: ReturnType<typeof usePreview>;
  saveError: string;
  saving: boolean;
  canSave: boolean;
  onSave: () => void;
  onClose: () => void;
}) {
  const t = props.translate;
  useEscape(props.onClose);
  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <section className="dialog-frame stats-share-dialog" role="dialog" aria-modal="true" aria-label={props.title}>
        <header>
          <div>
            <h2>{props.title}</h2>
            <span>Brelm Reader</span>
          </div>
          <button type="button" className="dialog-close" aria-label={t("app.close")} onClick={props.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="stats-share-body">
          <aside>{props.side}</aside>
          <div className="stats-share-preview">
            <div className="stats-share-preview-head">
              <span>{t("component.readerNotesShareDialog.livePreview")}</span>
              <span>{props.previewHead}</span>
            </div>
            {props.empty ? (
              <p className="stats-share-empty">{props.empty}</p>
            ) : props.preview.drawing ? (
              <span className="loading-ring" aria-busy="true" />
            ) : props.preview.url ? (
              <img src={props.preview.url} alt={props.title} />
            ) : null}
            {props.preview.error || props.saveError ? (
              <p className="stats-share-error" role="alert">
                {props.saveError || props.preview.error}
              </p>
            ) : null}
          </div>
        </div>
        <footer>
          <button type="button" className="primary" disabled={!props.canSave} onClick={props.onSave}>
            {props.saving
              ? t("component.readerNotesShareDialog.saving")
              : t("component.readerNotesShareDialog.savePng")}
          </button>
        </footer>
      </section>
    </div>
  );
}

function useSave(translate: Translate, kind: "notes" | "stats") {
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const save = async (file: File | undefined) => {
    if (!file || saving) return;
    setSaving(true);
    setSaveError("");
    try {
      const outcome = await saveShareImage(file, shareImageName(kind, translate));
      if (outcome === "saved") showToast(translate("component.readerNotesShareDialog.shareImageSaved"), "success");
      else if (outcome === "downloaded")
        showToast(translate("component.readerNotesShareDialog.shareImageDownloaded"), "success");
    } catch (failure) {
      setSaveError(`${translate("component.readerNotesShareDialog.couldNotSave")}：${hostErrorText(failure)}`);
    } finally {
      setSaving(false);
    }
  };
  return { saving, saveError, save, reset: () => setSaveError("") };
}

export function ReaderNotesShareDialog(props: {
  notes: readonly ReaderNote[];
  open: boolean;
  onClose: () => void;
  translate: Translate;
}) {
  if (!props.open) return null;
  return <NotesShareContent {...props} />;
}

function NotesShareContent(props: { notes: readonly ReaderNote[]; onClose: () => void; translate: Translate }) {
  const t = props.translate;
  const [chosen, setChosen] = useState<string[]>(() => props.notes.slice(0, 6).map((note) => note.id));
  const [limitMessage, setLimitMessage] = useState("");
  const byId = new Map(props.notes.map((note) => [note.id, note]));
  const chosenNotes = chosen.map((id) => byId.get(id)).filter((note): note is ReaderNote => note !== undefined);
  const key = chosenNotes.map((note) => `${note.id}@${note.updatedAt}`).join(",");
  const preview = usePreview(chosenNotes.length > 0 ? () => renderNotesShareImage(chosenNotes, t) : undefined, [key]);
  const { saving, saveError, save } = useSave(t, "notes");

  const toggle = (id: string) => {
    if (chosen.includes(id)) {
      setChosen(chosen.filter((entry) => entry !== id));
      setLimitMessage("");
    } else if (chosen.length >= MAX_SHARED_NOTES) {
      setLimitMessage(
        t("component.readerNotesShareDialog.aSingleImageCanIncludeUpToNotes", { maximumSharedNotes: MAX_SHARED_NOTES }),
      );
    } else {
      setChosen([...chosen, id]);
    }
  };

  const side = (
    <>
      <h3>{`${t("component.readerNotesShareDialog.selectNotes")} · ${chosen.length}/${MAX_SHARED_NOTES}`}</h3>
      {limitMessage ? (
        <p className="stats-share-limit" role="status">
          {limitMessage}
        </p>
      ) : null}
      <ul>
        {props.notes.map((note) => (
          <li key={note.id}>
            <label>
              <input type="checkbox" checked={chosen.includes(note.id)} onChange={() => toggle(note.id)} />
              <strong dir="auto">{note.publicationTitle}</strong>
              <small>
                {`${notePlaceLabel(note, t)} · ${t(note.annotationKind === "note" ? "component.readerNotesShareDialog.note2" : "component.readerNotesShareDialog.highlight2")}`}
              </small>
            </label>
          </li>
        ))}
      </ul>
    </>
  );
  return (
    <ShareFrame
      title={t("component.readerNotesShareDialog.createNotesShareImage")}
      translate={t}
      side={side}
      previewHead={`${chosenNotes.length} ${t("component.readerNotesShareDialog.selected")}`}
      empty={chosenNotes.length === 0 ? t("component.readerNotesShareDialog.selectAtLeastOneNote") : undefined}
      preview={preview}
      saveError={saveError}
      saving={saving}
      canSave={Boolean(preview.file) && chosenNotes.length > 0 && !preview.drawing && !saving}
      onSave={() => void save(preview.file)}
      onClose={props.onClose}
    />
  );
}

export function ReadingStatsShareDialog(props: {
  data: StatsShareData;
  open: boolean;
  onClose: () => void;
  translate: Translate;
}) {
  if (!props.open) return null;
  return <StatsShareContent {...props} />;
}

function StatsShareContent(props: { data: StatsShareData; onClose: () => void; translate: Translate }) {
  const t = props.translate;
  const [chosen, setChosen] = useState<ReadonlySet<StatsSection>>(() => new Set(STATS_SECTIONS));
  const preview = usePreview(chosen.size > 0 ? () => renderStatsShareImage(props.data, chosen, t) : undefined, [
    chosen,
    props.data,
  ]);
  const { saving, saveError, save } = useSave(t, "stats");
  const details: Record<StatsSection, string> = {
    overview: t("component.readingStatsShareDialog.lifetimeTotalsTitlesSessionsAndStreaks"),
    trend: `${props.data.granularityLabel} · ${props.data.rangeLabel}`,
    calendar: String(props.data.calendarYear),
    titles: `${t("component.readingStatsShareDialog.page")} ${props.data.titlePage} / ${props.data.titlePageCount}`,
  };
  const titles: Record<StatsSection, string> = {
    overview: t("component.readingStatsShareDialog.readingOverview"),
    trend: t("component.readingStatsShareDialog.readingTrend"),
    calendar: t("component.readingStatsShareDialog.readingCalendar"),
    titles: t("component.readingStatsShareDialog.titleDetails"),
  };
  const side = (
    <ul>
      {STATS_SECTIONS.map((section) => (
        <li key={section}>
          <label>
            <input
              type="checkbox"
              checked={chosen.has(section)}
              onChange={() =>
                setChosen((current) => {
                  const next = new Set(current);
                  if (!next.delete(section)) next.add(section);
                  return next;
                })
              }
            />
            <strong>{titles[section]}</strong>
            <small>{details[section]}</small>
          </label>
        </li>
      ))}
    </ul>
  );
  return (
    <ShareFrame
      title={t("component.readingStatsShareDialog.createShareImage")}
      translate={t}
      side={side}
      previewHead={`${chosen.size} / 4`}
      empty={chosen.size === 0 ? t("component.readingStatsShareDialog.selectAtLeastOneSection") : undefined}
      preview={preview}
      saveError={saveError}
      saving={saving}
      canSave={Boolean(preview.file) && chosen.size > 0 && !preview.drawing && !saving}
      onSave={() => void save(preview.file)}
      onClose={props.onClose}
    />
  );
}
