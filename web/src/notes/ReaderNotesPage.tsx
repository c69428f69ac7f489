// The notes page of the library window: every note and highlight of the library as a flow of cards or grouped by
// publication, with kind, tag and text filters, editing, deleting, going back to the reader, the Markdown export
// and the share picture.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import { hostErrorText } from "../errors/hostErrorText";
import { confirmAction, showToast } from "../ui/feedback";
import { listenForRoamingPreferenceChange, saveRoamingPreference } from "../preferences/roamingPreferences";
import { type ReaderNote, readerApi } from "../services/readerApi";
import { buildSaveReaderNoteInput, notePlaceLabel } from "./annotations";
import { NoteCard } from "./NoteCard";
import { NoteDetailDialog, NoteImageViewer } from "./NoteDetailDialog";
import {
  type KindFilter,
  type NotesView,
  allTags,
  chapterStartLocator,
  filterNotes,
  groupNotesByPublication,
} from "./noteModel";
import { NotesExportDialog } from "./NotesExportDialog";
import { ReaderNoteDialog } from "./ReaderNoteDialog";
import { ReaderNotesShareDialog } from "./ShareDialogs";
import "./notes.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";
import { formatName } from "../i18n/formatName";

function storedView(): NotesView {
  try {
    return window.localStorage.getItem(STORAGE_KEYS.notesView) === "works" ? "works" : "cards";
  } catch {
    return "cards";
  }
}

// The message key of each kind filter.
const FILTER_KEYS = {
  all: "page.readerNotesPage.all",
  note: "page.readerNotesPage.notes2",
  highlight: "page.readerNotesPage.highlights2",
} as const;

export function ReaderNotesPage() {
  const { t, language } = useI18n();
  const [notes, setNotes] = useState<ReaderNote[]>([]);
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [kind, setKind] = useState<KindFilter>("all");
  const [view, setView] = useState<NotesView>(storedView);
  const [tag, setTag] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [editing, setEditing] = useState<ReaderNote>();
  const [details, setDetails] = useState<ReaderNote>();
  const [image, setImage] = useState<{ note: ReaderNote; path: string }>();
  const [sharing, setSharing] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [exporting, setExporting] = useState(false);
  const sequence = useRef(0);

  const load = useCallback(
    async (showLoading: boolean) => {
      const mine = ++sequence.current;
      if (showLoading) setLoading(true);
      try {
        const fresh = await readerApi.listReaderNotes();
        if (mine !== sequence.current) return;
        const byId = new Map(fresh.map((note) => [note.id, note]));
        setNotes(fresh);
        setError("");
        setEditing((current) => (current ? byId.get(current.id) : current));
        setDetails((current) => (current ? byId.get(current.id) : current));
        setImage((current) => {
          const note = current ? byId.get(current.note.id) : undefined;
          return note?.imagePath ? { note, path: note.imagePath } : undefined;
        });
      } catch (failure) {
        if (mine === sequence.current)
          setError(`${t("page.readerNotesPage.couldNotLoadNotes")}：${hostErrorText(failure)}`);
      } finally {
        if (mine === sequence.current) setLoading(false);
      }
    },
    [t],
  );

  useEffect(() => {
    void load(true);
    const quiet = () => void load(false);
    const onVisibility = () => {
      if (document.visibilityState === "visible") quiet();
    };
    window.addEventListener("focus", quiet);
    document.addEventListener("visibilitychange", onVisibility);
    const stops: (() => void)[] = [];
    let live = true;
    const keep = (subscription: Promise<() => void>) =>
      subscription.then((stop) => (live ? stops.push(stop) : stop())).catch(() => undefined);
    keep(readerApi.listenNotesChanged(quiet));
    keep(readerApi.listenReaderVisibility(quiet));
    // A view chosen in another window or on another device arrives through the roaming preference.
    keep(
      listenForRoamingPreferenceChange((field) => {
        if (field === "notesView") setView(storedView());
      }),
    );
    return () => {
      live = false;
      sequence.current += 1;
      window.removeEventListener("focus", quiet);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const stop of stops) stop();
    };
  }, [load]);

  const filtered = useMemo(
    () => filterNotes(notes, { kind, tag, search: deferredSearch }),
    [notes, kind, tag, deferredSearch],
  );
  const groups = useMemo(() => groupNotesByPublication(filtered), [filtered]);
  const allGroups = useMemo(() => groupNotesByPublication(notes), [notes]);
  const tags = useMemo(() => allTags(notes), [notes]);
  const filtering = deferredSearch.trim() !== "" || kind !== "all" || tag !== "";

  const changeView = (next: NotesView) => {
    setView(next);
    void saveRoamingPreference("notesView", next).catch(() => undefined);
  };

  const saveEdit = async (noteText: string, color: string, noteTags: string[]) => {
    if (!editing) return;
    setSaving(true);
    try {
      const publication = {
        id: editing.publicationId,
        type: editing.publicationType,
        format: editing.format,
        title: editing.publicationTitle,
        author: editing.publicationAuthor,
      };
      const saved = await readerApi.saveReaderNote(
        buildSaveReaderNoteInput(publication, {
          ...editing,
          noteText,
          color,
          tags: noteTags,
          annotationKind: noteText !== "" ? "note" : editing.annotationKind,
        }),
      );
      setNotes((current) => current.map((note) => (note.id === saved.id ? saved : note)));
      setDetails((current) => (current?.id === saved.id ? saved : current));
      setEditing(undefined);
      showToast(t("page.readerNotesPage.noteUpdated"), "success");
    } catch (failure) {
      showToast(`${t("page.comicReaderPage.couldNotSaveNote")}：${hostErrorText(failure)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const remove = async (note: ReaderNote) => {
    const what = t(
      note.annotationKind === "note" ? "page.readerNotesPage.note" : "component.readerNotesShareDialog.highlight",
    );
    const question = t("page.readerNotesPage.deleteThisFrom", {
      publicationTitle: note.publicationTitle,
      value2: what,
    });
    if (!(await confirmAction(question))) return;
    try {
      await readerApi.deleteReaderNote(note.id);
      setNotes((current) => current.filter((entry) => entry.id !== note.id));
      setDetails((current) => (current?.id === note.id ? undefined : current));
    } catch (failure) {
      showToast(`${t("page.readerNotesPage.couldNotDelete")}：${hostErrorText(failure)}`, "error");
    }
  };

  const resume = async (note: ReaderNote) => {
    if (!(await confirmAction(t("page.readerNotesPage.returningHereWillReplaceYourCurrentReadingProgressContinue"))))
      return;
    try {
      await readerApi.openReaderWindow(note.publicationId, chapterStartLocator(note));
    } catch (failure) {
      showToast(`${t("app.couldNotOpen")}：${hostErrorText(failure)}`, "error");
    }
  };

  const runExport = async (noteIds: string[], fileTitle: string) => {
    setExporting(true);
    try {
      const result = await readerApi.exportReaderNotes(undefined, fileTitle, noteIds);
      if (!result) return;
      setExportOpen(false);
      showToast(t("page.readerNotesPage.exportedNotes", { noteCount: result.noteCount, path: result.path }), "success");
    } catch (failure) {
      showToast(`${t("page.readerNotesPage.notesExportFailed")}：${hostErrorText(failure)}`, "error");
    } finally {
      setExporting(false);
    }
  };

  const card = (note: ReaderNote) => (
    <NoteCard
      key={note.id}
      note={note}
      t={t}
      language={language}
      onOpen={() => setDetails(note)}
      onTag={(value) => setTag((current) => (current === value ? "" : value))}
      onResume={() => void resume(note)}
      onEdit={() => setEditing(note)}
      onDelete={() => void remove(note)}
    />
  );

  const counts = {
    works: allGroups.length,
    notes: notes.filter((note) => note.annotationKind === "note").length,
    highlights: notes.filter((note) => note.annotationKind === "highlight").length,
  };

  return (
    <section className="reader-notes-page" data-page="notes">
      <header className="notes-header">
        <div>
          <h1>{t("page.readerNotesPage.title")}</h1>
          <p>{t("page.readerNotesPage.keepNotesHighlightsAndTagsFromEveryReadingSessionOrganized")}</p>
        </div>
        <dl className="notes-counts">
          <div>
            <dt>{counts.works}</dt>
            <dd>{t("page.readerNotesPage.titles", { count: counts.works })}</dd>
          </div>
          <div>
            <dt>{counts.notes}</dt>
            <dd>{t("page.readerNotesPage.notes", { count: counts.notes })}</dd>
          </div>
          <div>
            <dt>{counts.highlights}</dt>
            <dd>{t("page.readerNotesPage.highlights", { count: counts.highlights })}</dd>
          </div>
        </dl>
      </header>
      <div className="notes-toolbar">
        <input
          type="search"
          value={search}
          placeholder={t("page.readerNotesPage.searchTitleQuoteNoteOrTag")}
          aria-label={t("page.readerNotesPage.searchTitleQuoteNoteOrTag")}
          onChange={(event) => setSearch(event.target.value)}
        />
        <div className="segmented" role="group">
          {(["cards", "works"] as const).map((value) => (
            <button type="button" key={value} aria-pressed={view === value} onClick={() => changeView(value)}>
              {t(value === "cards" ? "page.readerNotesPage.cards" : "page.readerNotesPage.byTitle")}
            </button>
          ))}
        </div>
        <div className="segmented" role="group">
          {(["all", "note", "highlight"] as const).map((value) => (
            <button type="button" key={value} aria-pressed={kind === value} onClick={() => setKind(value)}>
              {t(FILTER_KEYS[value])}
            </button>
          ))}
        </div>
        <button type="button" disabled={notes.length === 0} onClick={() => setExportOpen(true)}>
          {t("page.readerNotesPage.export")}
        </button>
      </div>
      {tags.length > 0 ? (
        <div className="notes-tag-bar">
          <button type="button" aria-pressed={tag === ""} onClick={() => setTag("")}>
            {t("page.readerNotesPage.allTags")}
          </button>
          {tags.map((value) => (
            <button
              type="button"
              key={value}
              aria-pressed={tag === value}
              onClick={() => setTag((current) => (current === value ? "" : value))}
            >
              {`#${value}`}
            </button>
          ))}
        </div>
      ) : null}
      {error ? (
        <p className="notes-error" role="alert">
          {error}
        </p>
      ) : null}
      {loading ? (
        <p className="notes-loading">{t("page.readerNotesPage.loadingNotes")}</p>
      ) : filtered.length === 0 ? (
        <div className="notes-empty">
          <h2>{t(filtering ? "page.readerNotesPage.noMatchingNotes" : "page.readerNotesPage.noNotesYet")}</h2>
          <p>{t("page.readerNotesPage.selectBookTextOrRightClickAComicPageTo")}</p>
        </div>
      ) : view === "cards" ? (
        <div className="note-card-flow">{filtered.map(card)}</div>
      ) : (
        <div className="note-groups">
          {groups.map((group) => {
            const closed = collapsed.has(group.id);
            return (
              <section className="note-group" key={group.id} data-group-id={group.id}>
                <button
                  type="button"
                  className="note-group-heading"
                  aria-expanded={!closed}
                  onClick={() =>
                    setCollapsed((current) => {
                      const next = new Set(current);
                      if (!next.delete(group.id)) next.add(group.id);
                      return next;
                    })
                  }
                >
                  <span className="note-group-format">{formatName(group.format, t)}</span>
                  <strong dir="auto">{group.title}</strong>
                  <small>
                    <span dir="auto">{group.author}</span>
                    {` · ${group.notes.length} ${t("page.readerNotesPage.annotations", { count: group.notes.length })}`}
                  </small>
                  {!group.inLibrary ? (
                    <span className="note-group-removed">{t("page.readerNotesPage.removedFromLibrary")}</span>
                  ) : null}
                </button>
                {closed ? null : <div className="note-card-flow">{group.notes.map(card)}</div>}
              </section>
            );
          })}
        </div>
      )}
      {filtered.length > 0 && !sharing ? (
        <button type="button" className="stats-share-fab" onClick={() => setSharing(true)}>
          {t("page.readerNotesPage.shareReadingNotes")}
        </button>
      ) : null}
      {editing ? (
        <ReaderNoteDialog
          title={t("page.readerNotesPage.editAnnotation")}
          quoteText={editing.targetKind === "page" ? notePlaceLabel(editing, t) : editing.quoteText}
          initialText={editing.noteText}
          initialTags={editing.tags}
          color={editing.color}
          allowColorOnlySave
          saving={saving}
          onSave={(text, color, noteTags) => void saveEdit(text, color, noteTags)}
          onClose={() => setEditing(undefined)}
        />
      ) : null}
      {details && !editing ? (
        <NoteDetailDialog
          note={details}
          onViewImage={() => details.imagePath && setImage({ note: details, path: details.imagePath })}
          onClose={() => setDetails(undefined)}
        />
      ) : null}
      {image ? <NoteImageViewer note={image.note} path={image.path} onClose={() => setImage(undefined)} /> : null}
      {exportOpen ? (
        <NotesExportDialog
          groups={allGroups}
          notes={notes}
          exporting={exporting}
          onExport={(ids, title) => void runExport(ids, title)}
          onClose={() => setExportOpen(false)}
        />
      ) : null}
      <ReaderNotesShareDialog notes={filtered} open={sharing} onClose={() => setSharing(false)} translate={t} />
    </section>
  );
}
