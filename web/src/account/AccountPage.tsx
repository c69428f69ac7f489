// The account page of the library window: its title and line, and the reader-account panel with the account view
// and sync status that the shell keeps current.
import { useI18n } from "../i18n/useI18n";
import type {
  CloudPublicationProjectionDto,
  ReaderAccountDto,
  ReaderSyncStatusDto,
  ReaderTransferTaskDto,
} from "../services/readerApi";
import { ReaderAccountPanel } from "./ReaderAccountPanel";
import "./account.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";

export interface AccountPageProps {
  account?: ReaderAccountDto;
  syncStatus?: ReaderSyncStatusDto;
  /** The shell's account request failed before any account view was known. */
  accountError?: unknown;
  onAccountChanged?: () => void;
  cloudBooks?: readonly CloudPublicationProjectionDto[];
  transferTasks?: readonly ReaderTransferTaskDto[];
  onCloudChanged?: () => void;
}

export function AccountPage({
  account,
  syncStatus,
  accountError,
  onAccountChanged,
  cloudBooks,
  transferTasks,
  onCloudChanged,
}: AccountPageProps) {
  const { t } = useI18n();
  return (
    <section className="account-page" data-page="account" aria-labelledby="account-page-title">
      <header className="account-page-header">
        <h1 id="account-page-title">{t("page.accountPage.account")}</h1>
        <p>{t("page.accountPage.manageSignInProfileCloudStorageAndDeviceStatus")}</p>
      </header>
      <ReaderAccountPanel
        initialAccount={account}
        initialSyncStatus={syncStatus}
        accountError={accountError}
        onAccountChanged={onAccountChanged}
        initialCloudBooks={cloudBooks}
        initialTransferTasks={transferTasks}
        onCloudChanged={onCloudChanged}
      />
    </section>
  );
}
