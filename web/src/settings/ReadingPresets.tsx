// Named presets of the ebook or comic reading preferences: save the current record under a name, apply, rename or
// delete one. The list follows changes made in the other window through the storage event.
import { type FormEvent, useEffect, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { type ReadingKind, normalizeReadingPreferences } from "./readingPreferences";
import {
  MAX_PRESET_NAME,
  type PresetResult,
  type ReadingPreset,
  deletePreset,
  presetsKey,
  readPresets,
  renamePreset,
  savePreset,
} from "./readingPresets";

export interface ReadingPresetsProps {
  kind: ReadingKind;
  value: unknown;
  apply: (value: unknown) => void;
}

export function ReadingPresets({ kind, value, apply }: ReadingPresetsProps) {
  const { t } = useI18n();
  const [presets, setPresets] = useState<ReadingPreset[]>(() => readPresets(kind));
  const [name, setName] = useState("");
  const [error, setError] = useState<string>();
  const [renaming, setRenaming] = useState<{ id: string; name: string }>();

  useEffect(() => {
    setPresets(readPresets(kind));
    const key = presetsKey(kind);
    const onStorage = (event: StorageEvent) => {
      if (event.key === key || event.key === null) setPresets(readPresets(kind));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [kind]);

  /** True when the change was made. */
  const take = (result: PresetResult): boolean => {
    if (result.error) {
      setError(t(result.error));
      return false;
    }
    setError(undefined);
    setPresets(result.presets);
    return true;
  };

  const onSave = (event: FormEvent) => {
    event.preventDefault();
    const result = savePreset(kind, name, value);
    if (result && take(result)) setName("");
  };

  const onRename = (event: FormEvent) => {
    event.preventDefault();
    if (renaming && take(renamePreset(kind, renaming.id, renaming.name))) setRenaming(undefined);
  };

  return (
    <div className="reading-presets" data-kind={kind}>
      <div className="reading-presets-header">
        <span className="settings-row-title">{t("upgrade.presets.title")}</span>
        <span className="settings-row-description">{t("upgrade.presets.hint")}</span>
      </div>
      <form className="reading-presets-new" onSubmit={onSave}>
        <input
          type="text"
          aria-label={t("upgrade.presets.name")}
          placeholder={t("upgrade.presets.name")}
          maxLength={MAX_PRESET_NAME}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <button type="submit">{t("upgrade.presets.save")}</button>
      </form>
      {error ? (
        <p className="settings-group-error" role="alert">
          {error}
        </p>
      ) : null}
      {presets.length === 0 ? <p className="reading-presets-empty">{t("upgrade.presets.empty")}</p> : null}
      <ul className="reading-presets-list">
        {presets.map((preset) =>
          renaming?.id === preset.id ? (
            <li key={preset.id}>
              <form className="reading-preset-rename" onSubmit={onRename}>
                <input
                  type="text"
                  aria-label={t("upgrade.presets.rename")}
                  maxLength={MAX_PRESET_NAME}
                  value={renaming.name}
                  onChange={(event) => setRenaming({ id: preset.id, name: event.target.value })}
                  autoFocus
                />
                <button type="submit">{t("readerWindow.done")}</button>
                <button type="button" onClick={() => setRenaming(undefined)}>
                  {t("app.cancel")}
                </button>
              </form>
            </li>
          ) : (
            <li key={preset.id} className="reading-preset">
              <span className="reading-preset-name">{preset.name}</span>
              <button type="button" onClick={() => apply(normalizeReadingPreferences(kind, preset.value))}>
                {t("upgrade.presets.apply")}
              </button>
              <button type="button" onClick={() => setRenaming({ id: preset.id, name: preset.name })}>
                {t("upgrade.presets.rename")}
              </button>
              <button type="button" onClick={() => take(deletePreset(kind, preset.id))}>
                {t("upgrade.presets.delete")}
              </button>
            </li>
          ),
        )}
      </ul>
    </div>
  );
}
