// The shelves of a shelf menu (the card's and the selection's "move to" menus): one entry a shelf, as a virtual
// list, or the note that there is no shelf yet.
import { useI18n } from "../i18n/useI18n";
import type { Shelf } from "../services/readerApi";
import { ShelfIcon } from "./ShelfIcon";
import { MENU_SHELF_ROW_HEIGHT, VirtualRows } from "./VirtualRows";

export interface ShelfMenuRowsProps {
  shelves: readonly Shelf[];
  onChoose: (shelfId: string) => void;
  isDisabled?: (shelf: Shelf) => boolean;
}

export function ShelfMenuRows({ shelves, onChoose, isDisabled }: ShelfMenuRowsProps) {
  const { t } = useI18n();
  if (shelves.length === 0) {
    return <span className="library-menu-note">{t("page.libraryPage.createACategoryFirst")}</span>;
  }
  return (
    <VirtualRows
      items={shelves}
      rowHeight={MENU_SHELF_ROW_HEIGHT}
      className="library-menu-shelves"
      keyOf={(shelf) => shelf.id}
      renderRow={(shelf) => (
        <button
          type="button"
          role="menuitem"
          disabled={isDisabled?.(shelf) ?? false}
          onClick={() => onChoose(shelf.id)}
        >
          <ShelfIcon icon={shelf.icon} color={shelf.color} />
          {shelf.name}
        </button>
      )}
    />
  );
}
