// The reader-account panel of the account page: while nobody is signed in the sign-in card (following the server's
// login security mode), once signed in the profile with its editor, avatar, storage and sign-out, and above it the
// first-sync choice while the first sync waits for the user. Answers that arrive after an account change began are
// dropped, so that an earlier account's answer never replaces the view of a later one.
import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { describeError } from "../errors/errorMessages";
import { useI18n } from "../i18n/useI18n";
import { confirmAction, showToast, showTranslatedToast } from "../ui/feedback";
import {
  type CloudPublicationProjectionDto,
  type ReaderAccountDto,
  type ReaderSyncStatusDto,
  type ReaderTransferTaskDto,
  accountSession,
  isCurrentAccountSession,
  readerApi,
} from "../services/readerApi";
import { type PreferenceChoice, confirmFirstSync } from "../sync/confirmFirstSync";
import { ReaderBootstrapChoice } from "../sync/ReaderBootstrapChoice";
import { signInReason } from "../sync/syncStatusView";
import { type DecisionMap, type PublicationDecision, awaitingSummary } from "../sync/syncRecords";
import { AccountProfile } from "./AccountProfile";
import { CloudBooksSection } from "./CloudBooksSection";
import { AVATAR_SOURCE_TYPES } from "./avatarImage";
import { type CaptchaView, type FormMode, SignInCard, type SignInFields } from "./SignInCard";
import { useAvatarChange } from "./useAvatarChange";

// The crop dialog and its cropper load with the first picture to crop, not with the library window.
const AvatarCropDialog = lazy(() =>
  import("./AvatarCropDialog").then((module) => ({ default: module.AvatarCropDialog })),
);

export interface ReaderAccountPanelProps {
  initialAccount?: ReaderAccountDto;
  /** The account's cloud publications and transfer tasks, as the library window keeps them. */
  initialCloudBooks?: readonly CloudPublicationProjectionDto[];
  initialTransferTasks?: readonly ReaderTransferTaskDto[];
  onCloudChanged?: () => void;
  initialSyncStatus?: ReaderSyncStatusDto;
  /** A failed account request of the shell while it has no account view: shown as the load error. */
  accountError?: unknown;
  onAccountChanged?: () => void;
}

type LoadState = "loading" | "ready" | "error";

const CODE_COOLDOWN_S = 60;
const SIGN_IN_CLOSES_READER = "component.readerAccountPanel.signingInClosesTheReaderWindowWithAllItsTabs";
const SIGN_OUT_CLOSES_READER = "component.readerAccountPanel.theReaderWindowClosesWithAllItsTabs";

/** Whether the reader window shows a book, which a change of account closes; an unanswered question counts as no. */
async function readerWindowShowsBook(): Promise<boolean> {
  try {
    return (await readerApi.currentReaderPublicationId()) !== null;
  } catch {
    return false;
  }
}
const EMPTY_FIELDS: SignInFields = {
  userName: "",
  password: "",
  confirmPassword: "",
  email: "",
  displayName: "",
  code: "",
};

function readCaptcha(value: unknown): CaptchaView | undefined {
  if (!value || typeof value !== "object") return undefined;
  const record = value as { captchaId?: unknown; image?: unknown };
  if (typeof record.captchaId !== "string" || typeof record.image !== "string") return undefined;
  return { captchaId: record.captchaId, image: record.image };
}

export function ReaderAccountPanel({
  initialAccount,
  initialCloudBooks = [],
  initialTransferTasks = [],
  onCloudChanged,
  initialSyncStatus,
  accountError,
  onAccountChanged,
}: ReaderAccountPanelProps) {
  const { t, language } = useI18n();
  const [account, setAccount] = useState<ReaderAccountDto | undefined>(initialAccount);
  const [loadState, setLoadState] = useState<LoadState>(initialAccount ? "ready" : "loading");
  const [mode, setMode] = useState<FormMode>("login");
  const [securityMode, setSecurityMode] = useState<string>();
  const [captcha, setCaptcha] = useState<CaptchaView>();
  const [fields, setFields] = useState<SignInFields>(EMPTY_FIELDS);
  const [profileName, setProfileName] = useState(initialAccount?.displayName ?? "");
  const [profileText, setProfileText] = useState(initialAccount?.profileBio ?? "");
  const [codeId, setCodeId] = useState("");
  const [maskedEmail, setMaskedEmail] = useState("");
  const [cooldown, setCooldown] = useState(0);
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [errorText, setErrorText] = useState("");
  const [syncStatus, setSyncStatus] = useState<ReaderSyncStatusDto | undefined>(initialSyncStatus);
  const [decisions, setDecisions] = useState<DecisionMap>({});
  const live = useRef(true);
  const changed = useRef(onAccountChanged);
  changed.current = onAccountChanged;
  const cloudChanged = useRef(onCloudChanged);
  cloudChanged.current = onCloudChanged;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const message = useCallback((error: unknown) => describeError(error, (key) => t(key)), [t]);
  const fail = (error: unknown, toast: boolean) => {
    if (!live.current) return;
    const text = message(error);
    setErrorText(text);
    if (toast) showToast(text, "error");
  };
  const resetProfileFields = (value: ReaderAccountDto | undefined) => {
    setProfileName(value?.displayName ?? "");
    setProfileText(value?.profileBio ?? "");
  };

  // The shell's account view is the panel's account; the editor's fields follow it while the editor is closed.
  // A shell that has no account view yet leaves the panel's own answer in place.
  const editorOpenRef = useRef(editorOpen);
  editorOpenRef.current = editorOpen;
  useEffect(() => {
    if (!initialAccount) return;
    setAccount(initialAccount);
    if (!editorOpenRef.current) resetProfileFields(initialAccount);
    setLoadState("ready");
  }, [initialAccount]);

  useEffect(() => setSyncStatus(initialSyncStatus), [initialSyncStatus]);

  useEffect(() => {
    if (accountError === undefined) return;
    setLoadState((state) => (state === "loading" ? "error" : state));
    setErrorText(describeError(accountError, (key) => t(key)));
    // Only a new failure of the shell counts, not a change of language.
  }, [accountError]);

  useEffect(() => {
    if (cooldown <= 0) return;
    const timer = setTimeout(() => setCooldown((value) => Math.max(0, value - 1)), 1000);
    return () => clearTimeout(timer);
  }, [cooldown]);

  const loadCaptcha = useCallback(async () => {
    try {
      const answer = readCaptcha(await readerApi.getReaderLoginCaptcha());
      if (!live.current || !answer) return;
      setCaptcha(answer);
      setCodeId(answer.captchaId);
    } catch (error) {
      if (live.current) setErrorText(message(error));
    }
  }, [message]);

  const signedIn = account?.signedIn === true;
  useEffect(() => {
    if (signedIn) return;
    let abandoned = false;
    readerApi
      .getReaderLoginSecurity()
      .then((answer) => {
        if (abandoned) return;
        setSecurityMode(answer.loginSecurityMode);
        if (answer.loginSecurityMode === "captcha") void loadCaptcha();
      })
      .catch((error: unknown) => {
        if (!abandoned) setErrorText(message(error));
      });
    return () => {
      abandoned = true;
    };
  }, [signedIn, loadCaptcha, message]);

  const refreshSyncStatus = async (generation: number) => {
    try {
      const status = await readerApi.getReaderSyncStatus();
      if (live.current && isCurrentAccountSession(generation)) setSyncStatus(status);
    } catch {
      // The shell's status feed brings the next record.
    }
  };

  const reload = async () => {
    const generation = accountSession();
    try {
      const answer = await readerApi.getReaderAccount(true);
      if (!live.current || !isCurrentAccountSession(generation)) return;
      setAccount(answer);
      resetProfileFields(answer);
      void refreshSyncStatus(generation);
      cloudChanged.current?.();
      setErrorText("");
      setLoadState("ready");
    } catch (error) {
      if (!live.current || !isCurrentAccountSession(generation)) return;
      setErrorText(message(error));
      setLoadState((state) => (state === "ready" ? "ready" : "error"));
    }
  };

  const afterSignIn = async (next: ReaderAccountDto) => {
    setAccount(next);
    resetProfileFields(next);
    setFields((current) => ({ ...current, password: "", confirmPassword: "", code: "" }));
    if (next.canAutoSync) {
      await readerApi.triggerReaderSync().catch(() => undefined);
      const generation = accountSession();
      try {
        const status = await readerApi.getReaderSyncStatus();
        if (live.current && isCurrentAccountSession(generation)) setSyncStatus(status);
      } catch {
        if (live.current) setSyncStatus(undefined);
      }
    }
    changed.current?.();
  };

  const submit = async () => {
    // Signing in closes the reader window with all its tabs (the saves are flushed first): asked only while a book
    // is open there, since otherwise nothing closes.
    if ((await readerWindowShowsBook()) && !(await confirmAction(t(SIGN_IN_CLOSES_READER)))) return;
    if (!live.current) return;
    setBusy(true);
    setErrorText("");
    const login = mode === "login";
    try {
      let next: ReaderAccountDto;
      if (login) {
        const input: Parameters<typeof readerApi.readerLogin>[0] = {
          userName: fields.userName,
          password: fields.password,
        };
        if (securityMode === "captcha") Object.assign(input, { captchaId: codeId, captchaCode: fields.code });
        else if (securityMode === "email_code") Object.assign(input, { emailCodeId: codeId, emailCode: fields.code });
        next = await readerApi.readerLogin(input);
      } else {
        next = await readerApi.readerRegister({
          userName: fields.userName,
          password: fields.password,
          confirmPassword: fields.confirmPassword,
          nickName: fields.displayName,
          email: fields.email,
          emailCodeId: codeId,
          emailCode: fields.code,
        });
      }
      if (!live.current) return;
      await afterSignIn(next);
      showTranslatedToast(
        login
          ? "component.readerAccountPanel.signedInSuccessfullyWelcomeBack"
          : "component.readerAccountPanel.registrationCompleteYouAreNowSignedIn",
      );
    } catch (error) {
      fail(error, true);
      if (login && securityMode === "captcha" && live.current) void loadCaptcha();
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const sendCode = async () => {
    setSending(true);
    setErrorText("");
    try {
      const answer =
        mode === "login"
          ? await readerApi.sendReaderLoginEmailCode(fields.userName, fields.password)
          : await readerApi.sendReaderRegisterEmailCode(fields.email);
      if (!live.current) return;
      setCodeId(answer.emailCodeId);
      setMaskedEmail(answer.maskedEmail);
      setCooldown(CODE_COOLDOWN_S);
      showToast(t("component.readerAccountPanel.verificationCodeSentTo", { maskedEmail: answer.maskedEmail }));
    } catch (error) {
      fail(error, true);
    } finally {
      if (live.current) setSending(false);
    }
  };

  const saveProfile = async () => {
    setBusy(true);
    setErrorText("");
    try {
      const next = await readerApi.updateReaderProfile({
        nickName: profileName.trim(),
        profileBio: profileText.trim(),
      });
      if (!live.current) return;
      setAccount(next);
      resetProfileFields(next);
      setEditorOpen(false);
      changed.current?.();
      showToast(t("component.readerAccountPanel.profileSaved"));
    } catch (error) {
      fail(error, true);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const signOut = async () => {
    const question = t("component.readerAccountPanel.signOutOfThisReaderAccountLocalBooksNotesAnd");
    const closing = (await readerWindowShowsBook()) ? `\n${t(SIGN_OUT_CLOSES_READER)}` : "";
    if (!(await confirmAction(question + closing))) return;
    if (!live.current) return;
    setBusy(true);
    try {
      await readerApi.readerLogout();
      await reload();
      changed.current?.();
      // Signing out brings back the device's own language: the toast is read in it.
      showTranslatedToast("component.readerAccountPanel.signedOutOfReader");
    } catch (error) {
      fail(error, true);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const avatar = useAvatarChange({
    t,
    live,
    setBusy,
    setErrorText,
    fail: (error) => fail(error, true),
    onUploaded: (next) => {
      setAccount(next);
      changed.current?.();
    },
  });

  const confirmBootstrap = async (choice: PreferenceChoice) => {
    setBusy(true);
    setErrorText("");
    const generation = accountSession();
    try {
      const status = await confirmFirstSync(awaitingSummary(syncStatus), decisions, choice);
      if (!live.current) return;
      if (isCurrentAccountSession(generation)) setSyncStatus(status);
      await readerApi.triggerReaderSync().catch(() => undefined);
      changed.current?.();
      showToast(t("component.readerAccountPanel.syncPreferenceConfirmed"));
    } catch (error) {
      fail(error, true);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const decide = (localPublicationId: string, change: Partial<PublicationDecision>) =>
    setDecisions((current) => ({
      ...current,
      [localPublicationId]: { ...current[localPublicationId], ...change },
    }));

  if (loadState === "loading" && !account) {
    return (
      <div className="account-panel account-skeleton" aria-busy="true">
        <span className="account-skeleton-line" />
        <p>{t("component.readerAccountPanel.loadingAccount")}</p>
      </div>
    );
  }
  if (!account) {
    return (
      <div className="account-panel account-load-error">
        <h2>{t("component.readerAccountPanel.couldNotLoadAccount")}</h2>
        {errorText !== "" ? <p className="account-error">{errorText}</p> : null}
        <button
          type="button"
          onClick={() => {
            setLoadState("loading");
            void reload();
          }}
        >
          {t("app.retry")}
        </button>
      </div>
    );
  }
  if (!account.signedIn) {
    const reason = signInReason(syncStatus);
    return (
      <div className="account-panel">
        {reason ? (
          <p className="account-sign-in-reason" role="status">
            {t(reason)}
          </p>
        ) : null}
        <SignInCard
          t={t}
          mode={mode}
          securityMode={securityMode}
          captcha={captcha}
          fields={fields}
          busy={busy}
          sending={sending}
          cooldown={cooldown}
          maskedEmail={maskedEmail}
          errorText={errorText}
          onField={(name, value) => setFields((current) => ({ ...current, [name]: value }))}
          onMode={(next) => {
            setMode(next);
            setErrorText("");
            setFields((current) => ({ ...current, code: "" }));
          }}
          onSubmit={() => void submit()}
          onSendCode={() => void sendCode()}
          onRefreshCaptcha={() => void loadCaptcha()}
        />
      </div>
    );
  }

  const summary = awaitingSummary(syncStatus);
  return (
    <div className="account-panel account-body">
      {account.offline ? <p className="account-offline">{t("sync.offlineDescription")}</p> : null}
      {summary ? (
        <ReaderBootstrapChoice
          t={t}
          summary={summary}
          decisions={decisions}
          busy={busy}
          onDecide={decide}
          onConfirm={(choice) => void confirmBootstrap(choice)}
        />
      ) : null}
      <AccountProfile
        t={t}
        language={language}
        account={account}
        busy={busy}
        editorOpen={editorOpen}
        displayName={profileName}
        profileText={profileText}
        onDisplayName={setProfileName}
        onProfileText={setProfileText}
        onOpenEditor={() => setEditorOpen(true)}
        onCancelEditor={() => {
          setEditorOpen(false);
          resetProfileFields(account);
        }}
        onSaveProfile={() => void saveProfile()}
        onSignOut={() => void signOut()}
        onAvatar={avatar.choose}
      />
      <input
        ref={avatar.previewInput}
        type="file"
        hidden
        className="reader-avatar-preview-input"
        accept={AVATAR_SOURCE_TYPES.join(",")}
        onChange={avatar.onPreviewFile}
      />
      {avatar.cropSource ? (
        <Suspense fallback={null}>
          <AvatarCropDialog
            t={t}
            sourceUrl={avatar.cropSource}
            uploading={busy}
            onCancel={avatar.cancel}
            onConfirm={avatar.confirm}
            onError={(error) => fail(error, true)}
            onReplace={avatar.choose}
          />
        </Suspense>
      ) : null}
      <CloudBooksSection
        t={t}
        books={initialCloudBooks}
        tasks={initialTransferTasks}
        onChanged={onCloudChanged}
        awaitingFirstSync={summary !== undefined}
      />
      {errorText !== "" ? (
        <p className="account-error" role="alert">
          {errorText}
        </p>
      ) : null}
    </div>
  );
}
