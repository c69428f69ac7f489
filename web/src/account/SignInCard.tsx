// The sign-in card of the account panel: the sign-in and register tabs and the one form that follows the server's
// login security mode (password only, captcha, or e-mail code). The panel owns every value; the card checks the
// field limits before it lets the form be submitted.
import { Eye, EyeOff, RefreshCw } from "lucide-react";
import { type FormEvent, useState } from "react";
import type { TranslateFunction } from "../i18n/useI18n";

export type FormMode = "login" | "register";

export interface CaptchaView {
  captchaId: string;
  image: string;
}

export interface SignInFields {
  userName: string;
  password: string;
  confirmPassword: string;
  email: string;
  displayName: string;
  code: string;
}

export interface SignInCardProps {
  t: TranslateFunction;
  mode: FormMode;
  securityMode: string | undefined;
  captcha: CaptchaView | undefined;
  fields: SignInFields;
  busy: boolean;
  sending: boolean;
  cooldown: number;
  maskedEmail: string;
  errorText: string;
  onField: (name: keyof SignInFields, value: string) => void;
  onMode: (mode: FormMode) => void;
  onSubmit: () => void;
  onSendCode: () => void;
  onRefreshCaptcha: () => void;
}

const CODE_MAX = 12;

function between(text: string, min: number, max: number): boolean {
  const length = Array.from(text).length;
  return length >= min && length <= max;
}

/** Whether the form may be submitted: every required field filled and every length inside its limits. */
export function signInFormValid(mode: FormMode, securityMode: string | undefined, fields: SignInFields): boolean {
  const passwordOk = between(fields.password, 6, 80);
  const codeOk = between(fields.code, 1, CODE_MAX);
  if (mode === "login") {
    if (!between(fields.userName, 6, 40) || !passwordOk) return false;
    if (securityMode === "captcha" || securityMode === "email_code") return codeOk;
    return true;
  }
  return (
    between(fields.userName, 3, 40) &&
    between(fields.displayName, 0, 80) &&
    between(fields.email, 1, 120) &&
    passwordOk &&
    between(fields.confirmPassword, 6, 80) &&
    codeOk
  );
}

function PasswordField(props: {
  t: TranslateFunction;
  id: string;
  label: string;
  value: string;
  autoComplete: string;
  onChange: (value: string) => void;
}) {
  const { t } = props;
  const [shown, setShown] = useState(false);
  return (
    <div className="account-field">
      <label htmlFor={props.id}>{props.label}</label>
      <div className="account-password">
        <input
          id={props.id}
          type={shown ? "text" : "password"}
          value={props.value}
          required
          minLength={6}
          maxLength={80}
          autoComplete={props.autoComplete}
          placeholder={t("component.readerAccountPanel.atLeast6Characters")}
          onChange={(event) => props.onChange(event.target.value)}
        />
        <button
          type="button"
          className="account-password-toggle"
          aria-label={t(
            shown ? "component.readerAccountPanel.hidePassword" : "component.readerAccountPanel.showPassword",
          )}
          title={t(shown ? "component.readerAccountPanel.hidePassword" : "component.readerAccountPanel.showPassword")}
          onClick={() => setShown((value) => !value)}
        >
          {shown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
        </button>
      </div>
    </div>
  );
}

export function SignInCard(props: SignInCardProps) {
  const { t, mode, securityMode, captcha, fields, busy, sending, cooldown } = props;
  const login = mode === "login";
  const withCaptcha = login && securityMode === "captcha";
  const withEmailCode = !login || securityMode === "email_code";
  const valid = signInFormValid(mode, securityMode, fields);
  const codeReady = login ? fields.userName !== "" && fields.password !== "" : fields.email !== "";
  const canSend = !busy && !sending && cooldown === 0 && codeReady;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || !valid) return;
    props.onSubmit();
  };
  const text = (name: keyof SignInFields) => ({
    value: fields[name],
    onChange: (event: { target: { value: string } }) => props.onField(name, event.target.value),
  });

  return (
    <section className="account-sign-in" aria-labelledby="account-sign-in-title">
      <h2 id="account-sign-in-title">
        {t(login ? "component.readerAccountPanel.signInToReader" : "component.readerAccountPanel.createAReaderAccount")}
      </h2>
      <p className="account-subtitle">
        {t(
          login
            ? "component.readerAccountPanel.signInToManageYourProfileAndSyncReadingData"
            : "component.readerAccountPanel.createAnAccountToKeepYourProfileCloudBooksAnd",
        )}
      </p>
      <div className="account-tabs" role="tablist">
        {(["login", "register"] as const).map((value) => (
          <button
            type="button"
            role="tab"
            key={value}
            aria-selected={mode === value}
            className={mode === value ? "active" : undefined}
            onClick={() => props.onMode(value)}
          >
            {t(value === "login" ? "component.appRail.signIn" : "component.readerAccountPanel.register")}
          </button>
        ))}
      </div>
      <form className="account-form" onSubmit={submit} noValidate>
        <div className="account-field">
          <label htmlFor="account-user-name">{t("component.readerAccountPanel.username")}</label>
          <input
            id="account-user-name"
            required
            minLength={login ? 6 : 3}
            maxLength={40}
            autoComplete="username"
            placeholder={t("component.readerAccountPanel.enterYourUsername")}
            {...text("userName")}
          />
        </div>
        {!login ? (
          <>
            <div className="account-field">
              <label htmlFor="account-display-name">{t("component.readerAccountPanel.displayName")}</label>
              <input
                id="account-display-name"
                maxLength={80}
                placeholder={t("component.readerAccountPanel.shownOnYourAccountPage")}
                {...text("displayName")}
              />
            </div>
            <div className="account-field">
              <label htmlFor="account-email">{t("component.readerAccountPanel.email")}</label>
              <input
                id="account-email"
                type="email"
                required
                maxLength={120}
                autoComplete="email"
                placeholder={t("component.readerAccountPanel.usedToReceiveVerificationCodes")}
                {...text("email")}
              />
            </div>
          </>
        ) : null}
        <PasswordField
          t={t}
          id="account-password"
          label={t("component.addPublicationDialog.password")}
          value={fields.password}
          autoComplete={login ? "current-password" : "new-password"}
          onChange={(value) => props.onField("password", value)}
        />
        {!login ? (
          <PasswordField
            t={t}
            id="account-confirm-password"
            label={t("component.readerAccountPanel.confirmPassword")}
            value={fields.confirmPassword}
            autoComplete="new-password"
            onChange={(value) => props.onField("confirmPassword", value)}
          />
        ) : null}
        {withCaptcha ? (
          <div className="account-field account-captcha">
            <label htmlFor="account-captcha-code">{t("component.readerAccountPanel.verificationCode")}</label>
            <div className="account-code-row">
              <input id="account-captcha-code" required maxLength={CODE_MAX} {...text("code")} />
              {captcha ? (
                <img
                  className="account-captcha-image"
                  src={captcha.image}
                  alt={t("component.readerAccountPanel.signInVerificationCode")}
                />
              ) : null}
              <button
                type="button"
                className="account-captcha-refresh"
                aria-label={t("component.readerAccountPanel.refreshVerificationCode")}
                title={t("component.readerAccountPanel.refreshVerificationCode")}
                onClick={props.onRefreshCaptcha}
              >
                <RefreshCw size={16} aria-hidden />
              </button>
            </div>
          </div>
        ) : null}
        {withEmailCode ? (
          <div className="account-field account-email-code">
            <label htmlFor="account-email-code">{t("component.readerAccountPanel.emailCode")}</label>
            <div className="account-code-row">
              <input id="account-email-code" required maxLength={CODE_MAX} {...text("code")} />
              <button type="button" className="account-send-code" disabled={!canSend} onClick={props.onSendCode}>
                {cooldown > 0
                  ? t("component.readerAccountPanel.resendInS", { codeCooldown: cooldown })
                  : t("component.readerAccountPanel.sendCode")}
              </button>
            </div>
            {props.maskedEmail !== "" ? (
              <p className="account-sent-to">
                {t("component.readerAccountPanel.sentTo", { maskedEmail: props.maskedEmail })}
              </p>
            ) : null}
          </div>
        ) : null}
        <button type="submit" className="account-submit primary" disabled={busy || !valid}>
          {busy ? <span className="account-spinner" aria-hidden="true" /> : null}
          {busy
            ? t(login ? "component.readerAccountPanel.signingIn" : "component.readerAccountPanel.registering")
            : t(login ? "component.appRail.signIn" : "component.readerAccountPanel.register")}
        </button>
      </form>
      {props.errorText !== "" ? (
        <p className="account-error" role="alert">
          {props.errorText}
        </p>
      ) : null}
    </section>
  );
}
