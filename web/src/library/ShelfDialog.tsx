// The dialog for a new shelf or a renamed one: name (at most 24 characters), icon and colour. Saving with a blank
// name does nothing; a failed save keeps the dialog open so nothing typed is lost.
import { X } from "lucide-react";
import { useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { SHELF_COLORS, SHELF_ICONS, ShelfIcon } from "./ShelfIcon";

export interface ShelfDraft {
  name: string;
  icon: string;
  color: string;
}

export const SHELF_NAME_MAX = 24;

export function ShelfDialog(props: {
  mode: "create" | "rename";
  initial: ShelfDraft;
  onSave: (draft: ShelfDraft) => Promise<boolean>;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [draft, setDraft] = useState(props.initial);
  const [saving, setSaving] = useState(false);
  const trimmed = draft.name.trim();

  const save = async () => {
    if (trimmed === "" || saving) return;
    setSaving(true);
    try {
      if (await props.onSave({ ...draft, name: trimmed })) props.onClose();
    } finally {
      setSaving(false);
    }
  };

  return (
    <div
      className="shelf-dialog-backdrop"
      onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}
    >
      <form
        className="shelf-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shelf-dialog-title"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <header>
          <h2 id="shelf-dialog-title">{t(props.mode === "create" ? "app.newCategory" : "app.renameCategory")}</h2>
          <button type="button" aria-label={t("app.close")} onClick={props.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <p>{t("app.categoriesOnlyOrganizeTheLibraryOriginalFilesAreNotMoved")}</p>
        <input
          autoFocus
          value={draft.name}
          maxLength={SHELF_NAME_MAX}
          placeholder={t("app.forExampleMysteries")}
          onChange={(event) => setDraft({ ...draft, name: event.target.value })}
        />
        <fieldset>
          <legend>{t("app.categoryIcon")}</legend>
          {SHELF_ICONS.map(({ value, label }) => (
            <button
              type="button"
              key={value}
              title={label}
              aria-label={label}
              aria-pressed={draft.icon === value}
              onClick={() => setDraft({ ...draft, icon: value })}
            >
              <ShelfIcon icon={value} color={draft.color} />
            </button>
          ))}
        </fieldset>
        <fieldset>
          <legend>{t("app.iconColor")}</legend>
          {SHELF_COLORS.map((color) => (
            <button
              type="button"
              key={color}
              aria-label={color}
              aria-pressed={draft.color === color}
              className="shelf-color"
              style={{ background: color }}
              onClick={() => setDraft({ ...draft, color })}
            />
          ))}
        </fieldset>
        <footer>
          <button type="button" onClick={props.onClose}>
            {t("app.cancel")}
          </button>
          <button type="submit" className="primary" disabled={trimmed === "" || saving}>
            {t("app.save")}
          </button>
        </footer>
      </form>
    </div>
  );
}
