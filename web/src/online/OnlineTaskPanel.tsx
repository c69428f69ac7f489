// The import task panel of the add-publication dialog: one row per task (newest first) with its state, download
// progress, failure or notice, and the actions its state allows.
import type { TranslateFunction } from "../i18n/useI18n";
import {
  ACTIVE_TASK_STATES,
  DIALOG_KEY,
  needsRecoveryAttention,
  type OnlineTask,
  progressPercent,
  progressText,
  TASK_STATE_KEYS,
} from "./onlineImportModel";
import { describeSourceError } from "./retryLater";

export type TaskAction =
  | "cancel"
  | "retry"
  | "existing"
  | "same-current"
  | "different-current"
  | "skip"
  | "restore"
  | "abandon"
  | "recovery";

interface RowProps {
  task: OnlineTask;
  busyKey: string;
  t: TranslateFunction;
  onAction: (task: OnlineTask, action: TaskAction) => void;
}

function TaskIcon({ state }: { state: string }) {
  if (state === "COMPLETED")
    return (
      <span className="online-task-icon" data-icon="done" aria-hidden="true">
        ✓
      </span>
    );
  if (ACTIVE_TASK_STATES.has(state)) return <span className="online-task-icon spinner" aria-hidden="true" />;
  return (
    <span className="online-task-icon" data-icon="file" aria-hidden="true">
      ▤
    </span>
  );
}

export function OnlineTaskRow({ task, busyKey, t, onAction }: RowProps) {
  const d = (key: string) => t(DIALOG_KEY + key);
  const disabled = busyKey.startsWith(`task:${task.taskId}:`);
  const button = (action: TaskAction, label: string, danger = false) => (
    <button
      type="button"
      className={danger ? "online-task-action danger" : "online-task-action"}
      disabled={disabled}
      onClick={() => onAction(task, action)}
    >
      {label}
    </button>
  );
  const title = task.remoteDisplayName?.trim() || task.sourceDisplayName || task.sourceKind;
  const active = ACTIVE_TASK_STATES.has(task.state);
  return (
    <li className="online-task-row" data-state={task.state}>
      <TaskIcon state={task.state} />
      <div className="online-task-main">
        <div className="online-task-title" title={title}>
          {title}
        </div>
        <div className="online-task-state">{d(TASK_STATE_KEYS[task.state] ?? "queued")}</div>
        {task.state === "DOWNLOADING" ? (
          <div className="online-task-progress">
            <div className="online-task-bar" style={{ width: `${progressPercent(task)}%` }} />
            <span className="online-task-bytes">{progressText(task)}</span>
          </div>
        ) : null}
        {task.errorKey ? (
          <div className="online-task-error">
            {describeSourceError({ errorKey: task.errorKey }, t, task.decisionSummary?.retryAfter)}
          </div>
        ) : null}
        {task.state === "WAITING_CONFLICT" ? (
          <div className="online-task-note">{d("theFullFilenameIncludingItsExtensionAlreadyExistsChooseWhether")}</div>
        ) : null}
        {needsRecoveryAttention(task) ? (
          <div className="online-task-note">{d("theLocalBookWasImportedButCloudHistoryRecoveryStill")}</div>
        ) : null}
      </div>
      <div className="online-task-actions">
        {active && task.state !== "CANCEL_REQUESTED" ? button("cancel", t("app.cancel")) : null}
        {task.state === "FAILED" && task.retryable ? button("retry", t("app.retry")) : null}
        {task.state === "WAITING_CONFLICT" ? (
          <>
            {button("existing", d("keepExistingFile"))}
            {button("same-current", d("sameBookUseCurrent"))}
            {button("different-current", d("differentBookReplaceAndClearOldData"), true)}
          </>
        ) : null}
        {task.state === "WAITING_HISTORY_DECISION" ? (
          <>
            {button("skip", d("skip"))}
            {button("restore", d("restoreData"))}
          </>
        ) : null}
        {task.recoveryState === "WAITING_ACCOUNT" || task.recoveryState === "BLOCKED" ? (
          <>
            {button("abandon", d("keepLocalOnly"))}
            {button("recovery", d("retryRecovery"))}
          </>
        ) : null}
      </div>
    </li>
  );
}

interface PanelProps {
  tasks: readonly OnlineTask[];
  busyKey: string;
  t: TranslateFunction;
  onAction: (task: OnlineTask, action: TaskAction) => void;
  onRefresh: () => void;
}

export function OnlineTaskPanel({ tasks, busyKey, t, onAction, onRefresh }: PanelProps) {
  return (
    <aside className="online-task-panel">
      <header className="online-task-header">
        <h3>
          {t(DIALOG_KEY + "importTasks")}{" "}
          <span className="online-task-count">{t(DIALOG_KEY + "allTaskCount", { count: tasks.length })}</span>
        </h3>
        <button type="button" className="online-task-refresh" onClick={onRefresh}>
          {t(DIALOG_KEY + "refreshTasks")}
        </button>
      </header>
      {tasks.length === 0 ? (
        <p className="online-task-empty">{t(DIALOG_KEY + "noTasks")}</p>
      ) : (
        <ul className="online-task-list">
          {tasks.map((task) => (
            <OnlineTaskRow key={task.taskId} task={task} busyKey={busyKey} t={t} onAction={onAction} />
          ))}
        </ul>
      )}
    </aside>
  );
}
