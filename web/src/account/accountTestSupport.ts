// Helpers of the account and sync view tests: a host answering from a table (a missing answer is the host's
// "unknown command"), typing into controlled fields, and the toasts and confirmations the views ask for.
import { type ReactElement, act } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import type { ConfirmRequest, ToastEventDetail } from "../ui/feedback";
import type { ReaderAccountDto, ReaderSyncStatusDto } from "../services/readerApi";
import { type FakeHost, installFakeHost } from "../../test/fakeHost";
import { type Mounted, mount } from "../../test/renderComponent";

let mountedViews: Mounted[] = [];

/** Mounts a view that unmountAll removes again, so that no earlier view keeps listening on the window. */
export async function mountView(element: ReactElement): Promise<Mounted> {
  const view = await mount(element);
  mountedViews.push(view);
  return view;
}

export async function unmountAll(): Promise<void> {
  for (const view of mountedViews) await view.unmount();
  mountedViews = [];
}

export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

export function installTableHost(answers: Answers): FakeHost {
  return installFakeHost(async (command, args) => {
    const answer = answers[command];
    if (!answer) throw `unknown command: ${command}`;
    return answer(args);
  });
}

export function signedOut(): ReaderAccountDto {
  return {
    signedIn: false,
    accountId: null,
    userName: null,
    displayName: null,
    email: null,
    avatarUrl: null,
    profileBio: null,
    permissions: [],
    syncEnabled: false,
    canAutoSync: false,
    quotaBytes: 0,
    usedBytes: 0,
    reservedBytes: 0,
    offline: false,
  };
}

export function signedIn(extra: Partial<ReaderAccountDto> = {}): ReaderAccountDto {
  return {
    signedIn: true,
    accountId: "acc-1",
    userName: "reader01",
    displayName: "Lin",
    email: "lin@example.com",
    avatarUrl: null,
    profileBio: "Reads at night",
    permissions: ["READER_LOGIN"],
    syncEnabled: true,
    canAutoSync: true,
    quotaBytes: 1024 * 1024 * 1024,
    usedBytes: 512 * 1024 * 1024,
    reservedBytes: 0,
    offline: false,
    ...extra,
  };
}

export function status(extra: Partial<ReaderSyncStatusDto> = {}): ReaderSyncStatusDto {
  return { accountId: "acc-1", phase: "IDLE", pendingEventCount: 0, pendingConflictCount: 0, retryCount: 0, ...extra };
}

export async function typeInto(element: Element | null, value: string): Promise<void> {
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) throw new Error("no field");
  await act(async () => {
    const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** Records every toast; answers every confirmation with the current answer. Returns the stop function. */
export function watchFeedback(confirmAnswer: { value: boolean }) {
  const toasts: { message: string; tone: string }[] = [];
  const questions: string[] = [];
  const onToast = (event: Event) => {
    const { message, tone } = (event as CustomEvent<ToastEventDetail>).detail.item;
    toasts.push({ message, tone });
  };
  const onConfirm = (event: Event) => {
    const request = (event as CustomEvent<{ request: ConfirmRequest }>).detail.request;
    event.preventDefault();
    questions.push(request.message);
    request.resolve(confirmAnswer.value);
  };
  window.addEventListener(WINDOW_EVENTS.toast, onToast);
  window.addEventListener(WINDOW_EVENTS.confirm, onConfirm);
  return {
    toasts,
    questions,
    stop: () => {
      window.removeEventListener(WINDOW_EVENTS.toast, onToast);
      window.removeEventListener(WINDOW_EVENTS.confirm, onConfirm);
    },
  };
}
