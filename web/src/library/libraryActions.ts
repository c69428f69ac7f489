// The library window's actions on items and shelves, each ending in a toast and, where data changed, a reload.
// Every host call goes through the service layer; every failure becomes a toast, never an uncaught rejection.
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { describeError } from "../errors/errorMessages";
import { translate } from "../i18n/i18n";
import { hostErrorText } from "../errors/hostErrorText";
import { type Shelf, readerApi } from "../services/readerApi";
import { confirmAction, notify } from "../ui/feedback";
import type { ShownItem } from "./libraryView";

export interface ActionContext {
  reload: () => Promise<void>;
  /** The cloud projections and transfer tasks alone, after a cloud action; a full reload where absent. */
  reloadCloud?: () => Promise<void>;
  /** A transfer this window started, told when it ends. */
  rememberTransfer?: (taskId: string, direction: "UPLOAD" | "DOWNLOAD", title: string) => void;
}

const SEPARATOR = "：";

function failed(key: string, error: unknown, values?: Record<string, unknown>): void {
  notify(`${translate(key, values)}${SEPARATOR}${hostErrorText(error)}`, "error");
}

/** Notes of the given publications; an unreadable list counts as none, since removal keeps notes anyway. */
async function notesOf(publicationId?: string) {
  try {
    return await readerApi.listReaderNotes(publicationId);
  } catch {
    return [];
  }
}

/**
 * Whether the book is open in a tab of the reader window other than the one it shows. The host refuses to delete
 * the shown book; a book in another tab may go, and its tab then closes, so the question says so first. The tabs
 * are the ones the reader window keeps in the shared storage, counted only while that window shows a book.
 */
async function openInAnotherReaderTab(publicationId: string): Promise<boolean> {
  try {
    const shown = await readerApi.currentReaderPublicationId();
    if (shown === null || shown === publicationId) return false;
    const tabs: unknown = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.readerTabs) ?? "[]");
    if (!Array.isArray(tabs)) return false;
    return tabs.some((tab: { publicationId?: unknown } | null) => tab?.publicationId === publicationId);
  } catch {
    return false;
  }
}

export async function removeItem(context: ActionContext, item: ShownItem): Promise<void> {
  const [notes, inTab] = await Promise.all([notesOf(item.id), openInAnotherReaderTab(item.id)]);
  const noteText = translate("app.foundNoteSOrHighlightSTheirRecordsAndAccessible", { length: notes.length });
  const tabText = translate("app.thisBookIsOpenInAnotherReaderTabThatTabWillClose");
  const noteWarning = (notes.length > 0 ? noteText : "") + (inTab ? tabText : "");
  const question = translate("app.deleteTheManagedCopyOfTheOriginalFileWillNot", { title: item.title, noteWarning });
  if (!(await confirmAction(question))) return;
  try {
    await readerApi.removePublication(item.id);
    await context.reload();
    notify(translate("app.removedFromTheLibrary", { title: item.title }));
  } catch (error) {
    failed("app.deleteFailed", error);
  }
}

export async function removeItems(context: ActionContext, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  const wanted = new Set(ids);
  const notes = (await notesOf()).filter((note) => wanted.has(note.publicationId));
  const titles = new Set(notes.map((note) => note.publicationId));
  const noteWarning =
    notes.length > 0
      ? translate("app.titleSContainNotesOrHighlightsTheirRecordsAndAccessible", {
          size: titles.size,
          length: notes.length,
        })
      : "";
  const question = translate("app.deleteManagedItemSTheOriginalFilesWillNotBe", { length: ids.length, noteWarning });
  if (!(await confirmAction(question))) return;
  try {
    await readerApi.removePublications([...ids]);
    await context.reload();
    notify(translate("app.deletedItemS", { length: ids.length }));
  } catch (error) {
    failed("app.bulkDeleteFailed", error);
  }
}

export async function addToShelf(context: ActionContext, item: ShownItem, shelf: Shelf): Promise<void> {
  try {
    await readerApi.addPublicationToShelf(item.id, shelf.id);
    await context.reload();
    notify(translate("app.addedTo", { title: item.title, name: shelf.name }));
  } catch (error) {
    failed("app.couldNotAddCategory", error);
  }
}

export async function moveToShelf(context: ActionContext, item: ShownItem, shelf: Shelf | undefined): Promise<void> {
  try {
    await readerApi.movePublicationToShelf(item.id, shelf?.id ?? null);
    await context.reload();
    notify(
      shelf
        ? translate("app.movedTo", { title: item.title, name: shelf.name })
        : translate("app.movedToUncategorized", { title: item.title }),
    );
  } catch (error) {
    failed("app.couldNotMoveCategory", error);
  }
}

export async function moveItems(
  context: ActionContext,
  ids: readonly string[],
  shelf: Shelf | undefined,
): Promise<void> {
  if (ids.length === 0) return;
  try {
    await readerApi.movePublicationsToShelf([...ids], shelf?.id ?? null);
    await context.reload();
    notify(
      shelf
        ? translate("app.movedItemSTo", { length: ids.length, name: shelf.name })
        : translate("app.movedItemSToUncategorized", { length: ids.length }),
    );
  } catch (error) {
    failed("app.bulkOrganizeFailed", error);
  }
}

export async function changeCover(context: ActionContext, item: ShownItem): Promise<void> {
  try {
    const path = await readerApi.chooseCustomCoverPath();
    if (!path) return;
    await readerApi.setPublicationCoverFromPath(item.id, path);
    await context.reload();
    notify(translate("app.updatedTheCoverFor", { title: item.title }));
  } catch (error) {
    failed("app.couldNotUpdateCover", error);
  }
}

export async function exportNotes(item: ShownItem): Promise<void> {
  try {
    const notes = await readerApi.listReaderNotes(item.id);
    if (notes.length === 0) {
      notify(translate("app.hasNoNotesOrHighlightsYet", { title: item.title }), "info");
      return;
    }
    const result = await readerApi.exportReaderNotes(item.id, item.title);
    if (result) notify(translate("app.exportedNotesFrom", { title: item.title, noteCount: result.noteCount }));
  } catch (error) {
    failed("app.couldNotExportNotes", error);
  }
}

export async function exportPublication(item: ShownItem): Promise<void> {
  try {
    await readerApi.startPublicationExport(item.id);
  } catch (error) {
    notify(
      describeError(error, (key) => translate(key)),
      "error",
    );
  }
}

export async function saveShelf(
  context: ActionContext,
  draft: { name: string; icon: string; color: string },
  target: { mode: "create"; kind: "ebook" | "comic" } | { mode: "rename"; shelf: Shelf },
): Promise<Shelf | undefined | false> {
  const name = draft.name.trim();
  if (name === "") return false;
  try {
    let created: Shelf | undefined;
    if (target.mode === "rename") {
      await readerApi.updateShelf(target.shelf.id, name, draft.icon, draft.color);
      notify(translate("app.renamedCategoryTo", { name }));
    } else {
      created = await readerApi.createShelf(name, target.kind, draft.icon, draft.color);
      notify(translate("app.createdCategory", { name }));
    }
    await context.reload();
    return created;
  } catch (error) {
    failed("app.couldNotSaveCategory", error);
    return false;
  }
}

export async function deleteShelf(context: ActionContext, shelf: Shelf): Promise<boolean> {
  if (
    !(await confirmAction(
      translate("app.deleteCategoryItsItemsWillRemainAndBecomeUncategorized", { name: shelf.name }),
    ))
  ) {
    return false;
  }
  try {
    await readerApi.deleteShelf(shelf.id);
    await context.reload();
    notify(translate("app.deletedCategory", { name: shelf.name }));
    return true;
  } catch (error) {
    failed("app.couldNotDeleteCategory", error);
    return false;
  }
}
