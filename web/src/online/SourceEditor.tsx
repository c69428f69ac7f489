// The source editor of the add-publication dialog: the fields of one source kind (OPDS, WebDAV, S3, OneDrive),
// with the kind choice for a new storage source. Secrets are never shown again: editing starts with them empty.
import type { TranslateFunction } from "../i18n/useI18n";
import { canSaveForm, DIALOG_KEY, newSourceForm, type SourceForm, type SourceKind } from "./onlineImportModel";

interface Props {
  form: SourceForm;
  busy: boolean;
  t: TranslateFunction;
  onChange: (form: SourceForm) => void;
  onSave: () => void;
  onCancel: () => void;
}

export const SEARCH_TEMPLATE_PLACEHOLDER = "/opds/search?q={searchTerms}";

export function SourceEditor({ form, busy, t, onChange, onSave, onCancel }: Props) {
  const d = (key: string) => t(DIALOG_KEY + key);
  const editing = !!form.sourceId;
  const set = (patch: Partial<SourceForm>) => onChange({ ...form, ...patch });
  const field = (
    key: keyof SourceForm,
    label: string,
    options: { placeholder?: string; secret?: boolean; wide?: boolean; autoFocus?: boolean; maxLength?: number } = {},
  ) => (
    <label className={options.wide ? "online-form-field source-field-wide" : "online-form-field"}>
      <span>{label}</span>
      <input
        type={options.secret ? "password" : "text"}
        name={key}
        value={form[key] as string}
        placeholder={options.placeholder}
        maxLength={options.maxLength}
        autoFocus={options.autoFocus}
        autoComplete="off"
        onChange={(event) => set({ [key]: event.target.value } as Partial<SourceForm>)}
      />
    </label>
  );
  const check = (key: "pathStyle" | "allowInsecureHttp", label: string) => (
    <label className="online-check-field">
      <input
        type="checkbox"
        name={key}
        checked={form[key]}
        onChange={(event) => set({ [key]: event.target.checked })}
      />
      <span>{label}</span>
    </label>
  );
  const keep = editing ? d("leaveBlankToKeepIt") : undefined;
  return (
    <form
      className="source-editor"
      onSubmit={(event) => {
        event.preventDefault();
        if (!busy && canSaveForm(form)) onSave();
      }}
    >
      <header className="source-editor-header">
        <h3>
          {editing ? d("editSource") : d("addSource")} · {form.sourceKind}
        </h3>
        <button type="button" className="icon-button" aria-label={d("cancelEditing")} onClick={onCancel}>
          ×
        </button>
      </header>
      <div className="source-editor-fields">
        {!editing && form.sourceKind !== "OPDS" ? (
          <label className="online-form-field">
            <span>{t("import.sourceType")}</span>
            <select
              name="sourceKind"
              value={form.sourceKind}
              onChange={(event) => onChange(newSourceForm(event.target.value as SourceKind))}
            >
              <option value="WEBDAV">WebDAV</option>
              <option value="ONEDRIVE">OneDrive</option>
              <option value="S3">S3</option>
            </select>
          </label>
        ) : null}
        {field("displayName", d("name"), { autoFocus: true, maxLength: 120 })}
        {form.sourceKind === "OPDS" || form.sourceKind === "WEBDAV"
          ? field("endpoint", d("serviceUrl"), { placeholder: "https://", wide: true })
          : null}
        {form.sourceKind === "OPDS"
          ? // A path from the server's root: one relative to an endpoint such as ".../opds" would drop its last step.
            field("searchUrl", d("searchTemplateOptional"), {
              placeholder: SEARCH_TEMPLATE_PLACEHOLDER,
              wide: true,
            })
          : null}
        {form.sourceKind === "OPDS" || form.sourceKind === "WEBDAV" ? (
          <>
            {field("username", d("usernameOptional"))}
            {field("password", d("password"), { secret: true, placeholder: keep })}
          </>
        ) : null}
        {form.sourceKind === "S3" ? (
          <>
            {field("region", d("region"), { placeholder: "us-east-1" })}
            {field("bucket", "Bucket")}
            {field("endpoint", d("customEndpointOptional"), { placeholder: "https://s3.example.com", wide: true })}
            {field("accessKeyId", "Access Key ID", { placeholder: keep })}
            {field("secretAccessKey", "Secret Access Key", { secret: true })}
            {field("prefix", d("prefixOptional"))}
            {field("sessionCredential", d("temporarySessionCredentialOptional"), { secret: true })}
            {check("pathStyle", d("usePathStyleAddressing"))}
          </>
        ) : null}
        {form.sourceKind === "ONEDRIVE" ? (
          <p className="onedrive-source-note">{d("afterSavingAuthorizeWithAMicrosoftDeviceCodeOnlyFiles")}</p>
        ) : (
          check("allowInsecureHttp", d("allowInsecureHttp"))
        )}
      </div>
      <footer className="source-editor-footer">
        <button type="button" onClick={onCancel}>
          {t("app.cancel")}
        </button>
        <button type="submit" className="primary" disabled={busy || !canSaveForm(form)}>
          {t("app.save")}
        </button>
      </footer>
    </form>
  );
}
