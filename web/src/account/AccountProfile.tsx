// The signed-in part of the account panel: the avatar button, the identity lines, the edit and sign-out buttons,
// the profile editor and the storage summary. The panel owns the values and runs the actions.
import { type FormEvent } from "react";
import { toAssetUrl } from "../bridge/hostBridge";
import type { TranslateFunction } from "../i18n/useI18n";
import type { ReaderAccountDto } from "../services/readerApi";
import { accountLetter, accountName, formatAccountBytes, usagePercent } from "./accountFormat";

export interface AccountProfileProps {
  t: TranslateFunction;
  language: string;
  account: ReaderAccountDto;
  busy: boolean;
  editorOpen: boolean;
  displayName: string;
  profileText: string;
  onDisplayName: (value: string) => void;
  onProfileText: (value: string) => void;
  onOpenEditor: () => void;
  onCancelEditor: () => void;
  onSaveProfile: () => void;
  onSignOut: () => void;
  onAvatar: () => void;
}

function StorageSummary({ t, account }: { t: TranslateFunction; account: ReaderAccountDto }) {
  const offline = account.offline;
  const reserved = Math.max(0, account.reservedBytes || 0);
  return (
    <div className="account-storage">
      <div className="account-storage-line">
        <span>{t("component.readerAccountPanel.storage")}</span>
        <span className="account-storage-value">
          {offline
            ? t("sync.quotaOffline")
            : `${formatAccountBytes(account.usedBytes)} / ${formatAccountBytes(account.quotaBytes)}`}
        </span>
      </div>
      {reserved > 0 ? (
        <p className="account-storage-reserved">
          {t("component.readerAccountPanel.reservedByActiveUploads", { bytes: formatAccountBytes(reserved) })}
        </p>
      ) : null}
      {!offline ? (
        <div className="account-storage-bar" aria-hidden="true">
          <span style={{ width: `${usagePercent(account)}%` }} />
        </div>
      ) : null}
    </div>
  );
}

export function AccountProfile(props: AccountProfileProps) {
  const { t, account, busy } = props;
  const offline = account.offline;
  const avatar = toAssetUrl(account.avatarUrl);
  const bio = account.profileBio?.trim() ?? "";
  const save = (event: FormEvent) => {
    event.preventDefault();
    if (busy || offline) return;
    props.onSaveProfile();
  };

  return (
    <section className="account-profile">
      <div className="account-identity">
        <button
          type="button"
          className="account-avatar"
          aria-label={t("component.readerAccountPanel.uploadAvatar")}
          title={t("component.readerAccountPanel.uploadAvatar")}
          disabled={busy || offline}
          onClick={props.onAvatar}
        >
          {avatar ? <img src={avatar} alt="" /> : <span>{accountLetter(account, props.language)}</span>}
        </button>
        <div className="account-identity-text">
          <strong className="account-name">{accountName(account)}</strong>
          <span className="account-user-line">
            {`${account.userName ?? ""} · ${account.email || t("component.readerAccountPanel.noEmailLinked")}`}
          </span>
          {bio !== "" ? <p className="account-bio">{bio}</p> : null}
        </div>
        <div className="account-profile-actions">
          <button type="button" disabled={busy || offline} onClick={props.onOpenEditor}>
            {t("component.readerAccountPanel.editProfile")}
          </button>
          <button type="button" className="account-sign-out" disabled={busy} onClick={props.onSignOut}>
            {t("component.readerAccountPanel.signOut")}
          </button>
        </div>
      </div>
      {props.editorOpen ? (
        <form className="account-editor" onSubmit={save}>
          <div className="account-field">
            <label htmlFor="account-edit-name">{t("component.readerAccountPanel.displayName")}</label>
            <input
              id="account-edit-name"
              maxLength={80}
              value={props.displayName}
              onChange={(event) => props.onDisplayName(event.target.value)}
            />
          </div>
          <div className="account-field">
            <label htmlFor="account-edit-bio">{t("component.readerAccountPanel.bio")}</label>
            <textarea
              id="account-edit-bio"
              rows={3}
              maxLength={2000}
              value={props.profileText}
              onChange={(event) => props.onProfileText(event.target.value)}
            />
          </div>
          <div className="account-editor-actions">
            <button type="button" onClick={props.onCancelEditor}>
              {t("app.cancel")}
            </button>
            <button type="submit" className="primary" disabled={busy || offline}>
              {t("component.readerAccountPanel.saveProfile")}
            </button>
          </div>
        </form>
      ) : null}
      <StorageSummary t={t} account={account} />
    </section>
  );
}
