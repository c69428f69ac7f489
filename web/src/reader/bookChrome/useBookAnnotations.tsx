// Highlights and notes on a book's text, as every book page offers them: the selection menu at the pointer, the
// note editor and the popover of an existing note, with saving and deleting through the notes services. The page
// says where the menu opens and with which quote and locator; this hook keeps the notes and the three overlays.
import { type ReactNode, useCallback, useState } from "react";
import { useI18n } from "../../i18n/useI18n";
import { ReaderNotePopover, ReaderSelectionMenu, type SelectionContext } from "../../notes/AnnotationMenus";
import { ReaderNoteDialog } from "../../notes/ReaderNoteDialog";
import type { ReaderNote } from "../../services/readerApi/records";
import type { LibraryItem } from "../../services/readerApi/libraryItems";
import { type PublicationNoteDraft, usePublicationNotes } from "../shared/usePublicationNotes";

export interface BookAnnotationOptions {
  /** Shows a failure in the page's error line. */
  onError: (message: string) => void;
  /** Searches the quote (the menu shows the search action only when given). */
  onSearch?: (quote: string) => void;
  /** Clears selections the window's own selection does not reach (section frames). */
  onSaved?: () => void;
}

interface EditorState {
  quoteText: string;
  locatorJson: string;
  existing?: ReaderNote;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useBookAnnotations(
  publication: Pick<LibraryItem, "id" | "type" | "format" | "title" | "author">,
  options: BookAnnotationOptions,
) {
  const { t } = useI18n();
  const { notes, save, remove } = usePublicationNotes(publication, publication.type, "text");
  const [menu, setMenu] = useState<SelectionContext | null>(null);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [popover, setPopover] = useState<{ note: ReaderNote; x: number; y: number } | null>(null);
  const [saving, setSaving] = useState(false);
  const { onError, onSearch, onSaved } = options;

  const store = useCallback(
    async (draft: PublicationNoteDraft): Promise<ReaderNote | undefined> => {
      setSaving(true);
      try {
        const saved = await save(draft);
        setMenu(null);
        setEditor(null);
        setPopover(null);
        window.getSelection()?.removeAllRanges();
        onSaved?.();
        return saved;
      } catch (error) {
        onError(`${t("page.comicReaderPage.couldNotSaveNote")}：${messageOf(error)}`);
        return undefined;
      } finally {
        setSaving(false);
      }
    },
    [onError, onSaved, save, t],
  );

  const openPopover = useCallback((note: ReaderNote, x: number, y: number) => setPopover({ note, x, y }), []);

  const overlays: ReactNode = (
    <>
      {menu ? (
        <ReaderSelectionMenu
          context={menu}
          onClose={() => setMenu(null)}
          onAddNote={() => {
            setEditor({
              quoteText: menu.quoteText,
              locatorJson: menu.locatorJson ?? "{}",
              existing: menu.existingNote,
            });
            setMenu(null);
          }}
          onHighlight={(color) =>
            void store({
              locatorJson: menu.locatorJson ?? "{}",
              quoteText: menu.quoteText,
              existing: menu.existingNote,
              color,
            })
          }
          onSearch={
            onSearch
              ? () => {
                  const quote = menu.quoteText;
                  setMenu(null);
                  onSearch(quote);
                }
              : undefined
          }
        />
      ) : null}
      {editor ? (
        <ReaderNoteDialog
          quoteText={editor.existing?.quoteText ?? editor.quoteText}
          initialText={editor.existing?.noteText}
          initialTags={editor.existing?.tags}
          color={editor.existing?.color}
          allowColorOnlySave={editor.existing !== undefined}
          saving={saving}
          onSave={(noteText, color, tags) =>
            void store({
              locatorJson: editor.locatorJson,
              quoteText: editor.quoteText,
              existing: editor.existing,
              noteText,
              color,
              tags,
            })
          }
          onClose={() => setEditor(null)}
        />
      ) : null}
      {popover ? (
        <ReaderNotePopover
          note={popover.note}
          x={popover.x}
          y={popover.y}
          onClose={() => setPopover(null)}
          onEdit={() => {
            const note = popover.note;
            setEditor({ quoteText: note.quoteText, locatorJson: note.locatorJson, existing: note });
            setPopover(null);
          }}
          onDelete={() => {
            const note = popover.note;
            remove(note)
              .then(() => setPopover(null))
              .catch((error: unknown) =>
                onError(`${t("page.comicReaderPage.couldNotDeleteNote")}：${messageOf(error)}`),
              );
          }}
        />
      ) : null}
    </>
  );

  return {
    notes,
    /** Opens the selection menu (a page calls it from its context menu). */
    openMenu: setMenu,
    openPopover,
    /** True while a menu, the editor or a popover is open: the controls stay shown meanwhile. */
    overlayOpen: menu !== null || editor !== null || popover !== null,
    overlays,
  };
}
