// One title's statistics: its daily reading times, its notes, and continuing to read it or jumping to a note when
// the publication is still in the library.
import { useEffect, useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import {
  type ReaderNote,
  type ReadingActivity,
  type ReadingStatistic,
  readerApi,
  readingActivitiesLoader,
} from "../services/readerApi";
import { formatClockDuration } from "./statsModel";
import { useEscape } from "./useEscape";
import "../styles/dialogFrame.css";

const ROWS_STEP = 30;

export function TitleStatsDialog(props: { statistic: ReadingStatistic; onClose: () => void }) {
  const { t } = useI18n();
  const { statistic } = props;
  const [activities, setActivities] = useState<ReadingActivity[]>([]);
  const [notes, setNotes] = useState<ReaderNote[]>([]);
  const [inLibrary, setInLibrary] = useState<boolean>();
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [rows, setRows] = useState(ROWS_STEP);
  useEscape(props.onClose);

  useEffect(() => {
    let live = true;
    Promise.all([
      readingActivitiesLoader.load(),
      readerApi.listReaderNotes(statistic.publicationId),
      readerApi.listPublications(),
    ])
      .then(([allActivities, titleNotes, library]) => {
        if (!live) return;
        setActivities(
          allActivities
            .filter((activity) => activity.publicationId === statistic.publicationId)
            .sort((a, b) => (a.activityDate < b.activityDate ? 1 : a.activityDate > b.activityDate ? -1 : 0)),
        );
        setNotes(titleNotes);
        setInLibrary(library.some((item) => item.id === statistic.publicationId));
      })
      .catch(() => {
        if (live) setError(t("upgrade.stats.failed"));
      });
    return () => {
      live = false;
    };
  }, [statistic.publicationId, t]);

  const open = async (locatorJson?: string) => {
    setBusy(true);
    try {
      await readerApi.openReaderWindow(statistic.publicationId, locatorJson);
    } catch {
      setError(t("upgrade.stats.unavailable"));
    } finally {
      setBusy(false);
    }
  };

  const largest = Math.max(1, ...activities.map((activity) => activity.totalSeconds));
  const canOpen = inLibrary === true && !busy;

  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <section className="dialog-frame title-stats-dialog" role="dialog" aria-modal="true" aria-label={statistic.title}>
        <header>
          <h2 dir="auto">{statistic.title}</h2>
          <button type="button" onClick={props.onClose}>
            {t("upgrade.stats.back")}
          </button>
        </header>
        <div className="title-stats-line">
          <span>{formatClockDuration(statistic.totalSeconds)}</span>
          <span>{t("upgrade.stats.notes", { count: notes.length })}</span>
          <button type="button" disabled={!canOpen} onClick={() => void open()}>
            {t("upgrade.stats.continue")}
          </button>
        </div>
        {inLibrary === undefined && !error ? <p>{t("page.readingDetailsPage.loadingReadingTime")}</p> : null}
        {inLibrary === false ? <p className="title-stats-missing">{t("upgrade.stats.unavailable")}</p> : null}
        {error ? (
          <p className="title-stats-error" role="alert">
            {error}
          </p>
        ) : null}
        <h3>{t("upgrade.stats.daily")}</h3>
        <table className="title-stats-days">
          <tbody>
            {activities.slice(0, rows).map((activity) => (
              <tr key={activity.activityDate}>
                <td>{activity.activityDate}</td>
                <td>
                  <span className="title-stats-bar" style={{ width: `${(activity.totalSeconds / largest) * 100}%` }} />
                </td>
                <td>{formatClockDuration(activity.totalSeconds)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <details open>
          <summary>{t("upgrade.stats.notes", { count: notes.length })}</summary>
          <ul className="title-stats-notes">
            {notes.slice(0, rows).map((note) => (
              <li key={note.id}>
                {note.imagePath ? <img src={toAssetUrl(note.imagePath)} alt="" /> : null}
                {note.quoteText ? <blockquote>{note.quoteText}</blockquote> : null}
                <p>{note.noteText}</p>
                <button type="button" disabled={!canOpen} onClick={() => void open(note.locatorJson)}>
                  {t("upgrade.stats.locate")}
                </button>
              </li>
            ))}
          </ul>
        </details>
        {activities.length > rows || notes.length > rows ? (
          <button type="button" onClick={() => setRows((value) => value + ROWS_STEP)}>
            {t("upgrade.search.more")}
          </button>
        ) : null}
      </section>
    </div>
  );
}
