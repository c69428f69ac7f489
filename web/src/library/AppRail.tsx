// The library window's left rail: the product mark, the two libraries with their counts, the shelves of the active
// library with a per-shelf menu (a virtual list: a synced library may hold many thousands), the new-shelf entry,
// and the entries of the other pages. The shell owns all state; the rail only reports what the reader chose.
import { Ellipsis, User } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import type { PublicationType, Shelf } from "../services/readerApi";
import { ShelfIcon } from "./ShelfIcon";
import { VirtualRows } from "./VirtualRows";
import type { ShelfSelection } from "./libraryView";

export type ShellPage = "library" | "account" | "settings" | "details" | "statistics" | "notes";

export interface RailAccount {
  signedIn: boolean;
  displayName?: string | null;
  username?: string | null;
  avatarPath?: string | null;
}

export interface AppRailProps {
  account?: RailAccount;
  /** Shown in the utilities just before the account entry (the sync status control). */
  syncStatus?: ReactNode;
  page: ShellPage;
  kind: PublicationType;
  shelf: ShelfSelection;
  shelves: readonly Shelf[];
  shelfCounts: Readonly<Record<string, number>>;
  kindCounts: Readonly<Record<PublicationType, number>>;
  onNavigate: (page: ShellPage) => void;
  onSelectKind: (kind: PublicationType) => void;
  onSelectShelf: (shelf: ShelfSelection) => void;
  onCreateShelf: () => void;
  onRenameShelf: (shelf: Shelf) => void;
  onDeleteShelf: (shelf: Shelf) => void;
}

/** The height of one shelf row of the rail (library.css draws the row to it). */
export const RAIL_SHELF_ROW_HEIGHT = 34;
const MENU_WIDTH = 132;
const MENU_HEIGHT = 82;
const MENU_MARGIN = 10;

/** The letter of a signed-in account without an avatar: its name's first letter, "U" when it has no name. */
export function accountInitial(account: RailAccount): string {
  const name = (account.displayName || account.username || "").trim();
  return name === "" ? "U" : Array.from(name)[0].toUpperCase();
}

function BookMark() {
  return (
    <svg width="28" height="28" viewBox="0 0 256 256" aria-hidden="true" className="rail-logo">
      <rect width="256" height="256" rx="64" fill="var(--accent, #238c74)" />
      <path d="M54 61Q89 54 120 77V193Q89 172 54 179Q46 181 46 172V70Q46 63 54 61Z" fill="#fffdf0" />
      <path d="M136 77Q164 53 201 60Q209 62 209 70V173Q209 181 201 180Q166 175 136 193Z" fill="#fffdf0" />
    </svg>
  );
}

export function AppRail(props: AppRailProps) {
  const { t } = useI18n();
  const { page, kind, shelf, shelves, shelfCounts, kindCounts } = props;
  const [menu, setMenu] = useState<{ shelf: Shelf; x: number; y: number }>();

  useEffect(() => {
    if (!menu) return;
    const onPress = (event: Event) => {
      const target = event.target as Element | null;
      if (target?.closest?.(".rail-shelf-menu, .rail-shelf-menu-button")) return;
      setMenu(undefined);
    };
    window.addEventListener("pointerdown", onPress);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("pointerdown", onPress);
      window.removeEventListener("mousedown", onPress);
    };
  }, [menu]);

  const openMenu = (target: Shelf, x: number, y: number) =>
    setMenu({
      shelf: target,
      x: Math.min(x, window.innerWidth - MENU_WIDTH - MENU_MARGIN),
      y: Math.min(y, window.innerHeight - MENU_HEIGHT - MENU_MARGIN),
    });
  const onLibrary = page === "library";
  const entry = (active: boolean) => `rail-entry${active ? " is-active" : ""}`;
  const chooseShelf = (value: ShelfSelection) => {
    props.onNavigate("library");
    props.onSelectShelf(value);
  };
  const account = props.account;
  const avatar = account?.signedIn ? toAssetUrl(account.avatarPath) : undefined;

  return (
    <nav className="app-rail" aria-label={t("component.appRail.mainNavigation")}>
      <div className="rail-brand">
        <BookMark />
        <span>Brelm Reader</span>
      </div>

      <section aria-label={t("component.appRail.libraries")}>
        <h2>{t("component.appRail.library")}</h2>
        {(["ebook", "comic"] as const).map((value) => (
          <button
            type="button"
            key={value}
            className={entry(onLibrary && kind === value)}
            aria-current={onLibrary && kind === value ? "page" : undefined}
            onClick={() => {
              props.onNavigate("library");
              props.onSelectKind(value);
            }}
          >
            <ShelfIcon icon={value === "ebook" ? "books" : "sparkles"} />
            <span className="rail-label">
              {t(value === "ebook" ? "component.appRail.books" : "component.appRail.comics")}
            </span>
            <span className="rail-count">{kindCounts[value] ?? 0}</span>
          </button>
        ))}
      </section>

      <section aria-label={t("component.appRail.categories")} className="rail-shelves">
        <h2>{t(kind === "comic" ? "component.appRail.comicCategories" : "component.appRail.bookCategories")}</h2>
        <button
          type="button"
          className={entry(onLibrary && shelf === "all")}
          aria-current={onLibrary && shelf === "all" ? "page" : undefined}
          onClick={() => chooseShelf("all")}
        >
          <ShelfIcon icon="books" />
          <span className="rail-label">
            {t(kind === "comic" ? "component.appRail.allComics" : "component.appRail.allBooks")}
          </span>
          <span className="rail-count">{shelfCounts.all ?? 0}</span>
        </button>
        <button
          type="button"
          className={entry(onLibrary && shelf === "uncategorized")}
          aria-current={onLibrary && shelf === "uncategorized" ? "page" : undefined}
          onClick={() => chooseShelf("uncategorized")}
        >
          <ShelfIcon icon="folder" />
          <span className="rail-label">{t("component.appRail.uncategorized")}</span>
          <span className="rail-count">{shelfCounts.uncategorized ?? 0}</span>
        </button>
        <VirtualRows
          items={shelves}
          rowHeight={RAIL_SHELF_ROW_HEIGHT}
          className="rail-shelf-list"
          minRows={3}
          keyOf={(item) => item.id}
          renderRow={(item) => (
            <div
              key={item.id}
              className={`rail-shelf ${entry(onLibrary && shelf === item.id)}`}
              data-shelf-id={item.id}
              onContextMenu={(event) => {
                event.preventDefault();
                openMenu(item, event.clientX, event.clientY);
              }}
            >
              <button
                type="button"
                className="rail-shelf-choose"
                aria-current={onLibrary && shelf === item.id ? "page" : undefined}
                onClick={() => chooseShelf(item.id)}
              >
                <ShelfIcon icon={item.icon} color={item.color} />
                <span className="rail-label">{item.name}</span>
                <span className="rail-count rail-shelf-count">{shelfCounts[item.id] ?? 0}</span>
              </button>
              <button
                type="button"
                className="rail-shelf-menu-button"
                aria-label={`${t("component.appRail.manageCategory")}${item.name}`}
                onClick={(event) => {
                  if (menu?.shelf.id === item.id) {
                    setMenu(undefined);
                    return;
                  }
                  const rect = event.currentTarget.getBoundingClientRect();
                  openMenu(item, rect.left, rect.bottom + 4);
                }}
              >
                <Ellipsis size={16} aria-hidden />
              </button>
            </div>
          )}
        />
        <button type="button" className="rail-entry rail-new-shelf" onClick={props.onCreateShelf}>
          <span aria-hidden="true">＋</span>
          <span className="rail-label">{t("app.newCategory")}</span>
        </button>
      </section>

      <section aria-label={t("component.appRail.utilities")} className="rail-utilities">
        {props.syncStatus}
        <button
          type="button"
          className={entry(page === "account")}
          aria-current={page === "account" ? "page" : undefined}
          onClick={() => props.onNavigate("account")}
        >
          <span className="rail-avatar" aria-hidden="true">
            {account?.signedIn ? (
              avatar ? (
                <img src={avatar} alt="" />
              ) : (
                accountInitial(account)
              )
            ) : (
              <User size={18} aria-hidden />
            )}
          </span>
          <span className="rail-label">
            {account?.signedIn
              ? account.displayName || account.username || accountInitial(account)
              : t("component.appRail.signIn")}
          </span>
        </button>
        {(
          [
            ["notes", "component.appRail.bookNotes"],
            ["statistics", "component.appRail.readingStats"],
            ["details", "component.appRail.readingDetails"],
            ["settings", "component.appRail.settings"],
          ] as const
        ).map(([target, key]) => (
          <button
            type="button"
            key={target}
            className={entry(page === target)}
            aria-current={page === target ? "page" : undefined}
            onClick={() => props.onNavigate(target)}
          >
            <span className="rail-label">{t(key)}</span>
          </button>
        ))}
      </section>

      {menu ? (
        <div className="rail-shelf-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              const chosen = menu.shelf;
              setMenu(undefined);
              props.onRenameShelf(chosen);
            }}
          >
            {t("component.appRail.rename")}
          </button>
          <button
            type="button"
            role="menuitem"
            className="danger"
            onClick={() => {
              const chosen = menu.shelf;
              setMenu(undefined);
              props.onDeleteShelf(chosen);
            }}
          >
            {t("component.appRail.deleteCategory")}
          </button>
        </div>
      ) : null}
    </nav>
  );
}
