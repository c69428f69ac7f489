// Keeps keyboard focus inside whichever modal dialog is on top (the last rendered element with aria-modal "true"),
// and gives focus back to where it was when that dialog goes away.
import { useEffect } from "react";

const FOCUSABLE =
  'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex="0"]';

function rendered(element: Element): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.hidden || element.closest("[hidden]")) return false;
  const style = window.getComputedStyle(element);
  return style.display !== "none" && style.visibility !== "hidden";
}

export function focusableIn(modal: Element): HTMLElement[] {
  return [...modal.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(rendered);
}

function activeModal(): HTMLElement | undefined {
  const modals = [...document.querySelectorAll<HTMLElement>('[aria-modal="true"]')].filter(rendered);
  return modals[modals.length - 1];
}

export function useModalFocusTrap(): void {
  useEffect(() => {
    let current: HTMLElement | undefined;
    const returnTo = new Map<HTMLElement, Element | null>();

    const check = () => {
      const next = activeModal();
      if (next === current) return;
      const previous = current;
      current = next;
      if (previous && !previous.isConnected) {
        const back = returnTo.get(previous);
        returnTo.delete(previous);
        if (back instanceof HTMLElement && back.isConnected) back.focus();
      }
      if (next && !returnTo.has(next)) {
        returnTo.set(next, document.activeElement);
        if (!next.contains(document.activeElement)) {
          next.tabIndex = -1;
          (focusableIn(next)[0] ?? next).focus();
        }
      }
    };

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.isComposing || !current) return;
      const items = focusableIn(current);
      const first = items[0];
      const last = items[items.length - 1];
      const focused = document.activeElement;
      const outside = !current.contains(focused);
      if (outside || (!event.shiftKey && focused === last) || (event.shiftKey && focused === first)) {
        event.preventDefault();
        event.stopPropagation();
        (event.shiftKey ? (last ?? current) : (first ?? current)).focus();
      }
    };

    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true });
    document.addEventListener("keydown", onKeyDown, true);
    check();
    return () => {
      observer.disconnect();
      document.removeEventListener("keydown", onKeyDown, true);
    };
  }, []);
}
