// The context menu of one library item: what may be done with it given where its files are and whether the reader
// has it open. Choosing an entry closes the menu before the action runs.
import { useState } from "react";
import { useI18n } from "../i18n/useI18n";
import type { Shelf } from "../services/readerApi";
import { ShelfMenuRows } from "./ShelfMenuRows";
import {
  type ItemFlags,
  type LibraryPageActions,
  type MenuAction,
  type ShownItem,
  contextMenuEntries,
} from "./libraryView";

export interface MenuTarget {
  item: ShownItem;
  x: number;
  y: number;
}

const MENU_RIGHT_ROOM = 270;
const MENU_BOTTOM_ROOM = 340;

export function LibraryContextMenu(props: {
  target: MenuTarget;
  flags: ItemFlags;
  shelves: readonly Shelf[];
  actions: LibraryPageActions;
  onClose: () => void;
}) {
  const { target, flags, shelves, actions, onClose } = props;
  const { item } = target;
  const { t } = useI18n();
  const [submenu, setSubmenu] = useState<"addToShelf" | "moveToShelf">();
  const left = Math.max(0, Math.min(target.x, window.innerWidth - MENU_RIGHT_ROOM));
  const top = Math.max(0, Math.min(target.y, window.innerHeight - MENU_BOTTOM_ROOM));

  const run = (action: MenuAction) => {
    onClose();
    const handlers: Record<string, (entry: ShownItem) => void> = {
      open: actions.onOpen,
      import: () => actions.onImport(),
      cloudAction: actions.onCloudAction,
      replaceCloudEdition: actions.onReplaceCloudEdition,
      changeCover: actions.onChangeCover,
      exportPublication: actions.onExportPublication,
      exportNotes: actions.onExportNotes,
      remove: actions.onRemove,
      deleteCloudCopy: actions.onDeleteCloudCopy,
      deleteEverywhere: actions.onDeleteEverywhere,
    };
    handlers[action]?.(item);
  };
  const choose = (shelfId: string | null) => {
    const which = submenu;
    onClose();
    if (which === "addToShelf" && shelfId) actions.onAddToShelf(item, shelfId);
    else if (which === "moveToShelf") actions.onMoveToShelf(item, shelfId);
  };

  return (
    <div className="library-menu" role="menu" data-testid="library-context-menu" style={{ left, top }}>
      {contextMenuEntries(item, flags, shelves).map((entry, index) => {
        if (entry.kind === "separator") return <hr key={index} />;
        if (entry.kind === "note") {
          return (
            <p key={index} className="library-menu-note">
              {entry.keys.map((key) => t(key)).join(" ")}
            </p>
          );
        }
        if (entry.kind === "shelves") {
          return (
            <div key={index} className="library-submenu">
              <button
                type="button"
                role="menuitem"
                aria-haspopup="menu"
                aria-expanded={submenu === entry.action}
                disabled={entry.disabled}
                onClick={() => setSubmenu((open) => (open === entry.action ? undefined : entry.action))}
              >
                {t(entry.key)}
              </button>
              {submenu === entry.action ? (
                <div className="library-menu library-menu-nested" role="menu">
                  {entry.action === "moveToShelf" ? (
                    <button type="button" role="menuitem" onClick={() => choose(null)}>
                      {t("component.appRail.uncategorized")}
                    </button>
                  ) : null}
                  <ShelfMenuRows
                    shelves={shelves}
                    onChoose={choose}
                    isDisabled={(shelf) => entry.action === "moveToShelf" && item.shelfIds.includes(shelf.id)}
                  />
                </div>
              ) : null}
            </div>
          );
        }
        return (
          <button type="button" role="menuitem" key={index} disabled={entry.disabled} onClick={() => run(entry.action)}>
            {t(entry.key)}
          </button>
        );
      })}
    </div>
  );
}
