// Mounting React components in jsdom for component tests, with the few interactions those tests need. jsdom has
// no modal dialogs, so `installDialogStubs` gives <dialog> the open/close behaviour the views rely on.
import { type ReactElement, act } from "react";
import { type Root, createRoot } from "react-dom/client";

// React's act() needs to know it runs inside a test environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLElement;
  root: Root;
  rerender(element: ReactElement): Promise<void>;
  unmount(): Promise<void>;
}

const mountedRoots = new Set<Mounted>();

export async function mount(element: ReactElement): Promise<Mounted> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  let unmounted = false;
  const mounted: Mounted = {
    container,
    root,
    rerender: (next) => act(async () => root.render(next)),
    unmount: async () => {
      if (unmounted) return;
      unmounted = true;
      mountedRoots.delete(mounted);
      await act(async () => root.unmount());
      container.remove();
    },
  };
  mountedRoots.add(mounted);
  return mounted;
}

/** Unmounts every component a test mounted and left mounted, so that none keeps listening to the window. */
export async function unmountAll(): Promise<void> {
  for (const mounted of [...mountedRoots]) await mounted.unmount();
}

/** Lets pending promises and the renders they cause run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round += 1) await act(async () => await Promise.resolve());
}

export async function click(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error("nothing to click");
  await act(async () => (element as HTMLElement).click());
}

export async function pressKey(key: string, target: EventTarget = window): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

export async function mouseDown(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error("nothing to press");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
  });
}

/** Changes a select's value as the reader does, so that React's change handler runs. */
export async function selectOption(select: HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

/** The button whose text (trimmed) equals the given text. */
export function buttonByText(root: ParentNode, text: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll("button")].find((button) => button.textContent?.trim() === text);
}

export function installDialogStubs(): void {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & { showModal: () => void; close: () => void };
  proto.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  proto.close = function close(this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

/** What the browser does on Escape in a modal dialog: a cancelable "cancel" request, then a close unless refused. */
export async function requestDialogCancel(dialog: HTMLDialogElement): Promise<void> {
  await act(async () => {
    const event = new Event("cancel", { cancelable: true });
    if (dialog.dispatchEvent(event)) dialog.close();
  });
}
