// The three kinds of rows the settings page is made of: a setting row (a switch when it toggles, an arrow when it
// can be clicked, inert otherwise), a choice row (one button per choice, the active one checked) and a group.
import type { ReactNode } from "react";

export interface SettingRowProps {
  title: string;
  description?: string;
  value?: ReactNode;
  /** A toggle row shows a switch in this state. */
  toggle?: boolean;
  onClick?: () => void;
  disabled?: boolean;
}

export function SettingRow({ title, description, value, toggle, onClick, disabled }: SettingRowProps) {
  const body = (
    <>
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {description ? <span className="settings-row-description">{description}</span> : null}
      </span>
      <span className="settings-row-value">
        {value}
        {toggle !== undefined ? <span className="settings-switch" data-on={toggle} aria-hidden="true" /> : null}
        {onClick && toggle === undefined ? (
          <span className="settings-row-arrow" aria-hidden="true">
            ›
          </span>
        ) : null}
      </span>
    </>
  );
  if (!onClick) return <div className="settings-row">{body}</div>;
  return (
    <button
      type="button"
      className="settings-row settings-row-action"
      role={toggle !== undefined ? "switch" : undefined}
      aria-checked={toggle !== undefined ? toggle : undefined}
      onClick={onClick}
      disabled={disabled}
    >
      {body}
    </button>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
  swatch?: string;
}

export interface ChoiceRowProps<T> {
  title: string;
  description?: string;
  choices: readonly Choice<T>[];
  active: T | undefined;
  onChoose: (value: T) => void;
  disabled?: boolean;
}

export function ChoiceRow<T extends string | number>({
  title,
  description,
  choices,
  active,
  onChoose,
  disabled,
}: ChoiceRowProps<T>) {
  return (
    <div className="settings-row settings-choice-row" role="group" aria-label={title}>
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {description ? <span className="settings-row-description">{description}</span> : null}
      </span>
      <span className="settings-choices">
        {choices.map((choice) => (
          <button
            key={String(choice.value)}
            type="button"
            className="settings-choice"
            aria-pressed={choice.value === active}
            disabled={disabled}
            onClick={() => onChoose(choice.value)}
          >
            {choice.swatch ? (
              <span className="settings-swatch" style={{ background: choice.swatch }} aria-hidden="true" />
            ) : null}
            {choice.label}
          </button>
        ))}
      </span>
    </div>
  );
}

export interface SettingsGroupProps {
  title: string;
  hint?: string;
  error?: string;
  children: ReactNode;
}

export function SettingsGroup({ title, hint, error, children }: SettingsGroupProps) {
  return (
    <section className="settings-group" aria-label={title}>
      <header className="settings-group-header">
        <h3>{title}</h3>
        {hint ? <span className="settings-group-hint">{hint}</span> : null}
      </header>
      <div className="settings-group-rows">{children}</div>
      {error ? (
        <p className="settings-group-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
