// In the compact modes the tools must answer the reader's gestures also inside inline frames (the EPUB page draws
// into them), where the frame's own handlers never see the events. This hook watches the shell's subtree for inline
// frames and attaches to each frame document it may reach; everything is detached when a frame leaves or the mode
// ends.
import { type RefObject, useEffect, useRef } from "react";

export interface FrameDocumentHandlers {
  showTools: () => void;
  hideTools: () => void;
  /** "hover" or "context", and whether the tools show and a dialog is open, read at the moment of the event. */
  state: () => { reveal: "hover" | "context"; toolsShown: boolean; dialogOpen: boolean };
}

const CLICK_EXEMPT = "a,button,input,select,textarea";

export function useFrameDocuments(
  shell: RefObject<HTMLElement | null>,
  active: boolean,
  handlers: FrameDocumentHandlers,
): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const root = shell.current;
    if (!active || !root) return;
    const attached = new Map<HTMLIFrameElement, () => void>();

    const attachDocument = (frame: HTMLIFrameElement): (() => void) => {
      let doc: Document | null = null;
      try {
        doc = frame.contentDocument;
      } catch {
        doc = null;
      }
      if (!doc) return () => undefined;
      const selection = () => doc?.getSelection?.()?.toString().trim() ?? "";
      const onContextMenu = (event: Event) => {
        if (selection() !== "") return;
        event.preventDefault();
        latest.current.showTools();
      };
      const onPointerMove = () => {
        if (latest.current.state().reveal === "hover") latest.current.showTools();
      };
      const onClick = (event: Event) => {
        const state = latest.current.state();
        if (state.reveal !== "context" || !state.toolsShown || state.dialogOpen || selection() !== "") return;
        const target = event.target as Element | null;
        if (target && typeof target.closest === "function" && target.closest(CLICK_EXEMPT)) return;
        latest.current.hideTools();
      };
      doc.addEventListener("contextmenu", onContextMenu);
      doc.addEventListener("pointermove", onPointerMove);
      doc.addEventListener("click", onClick);
      const attachedTo = doc;
      return () => {
        attachedTo.removeEventListener("contextmenu", onContextMenu);
        attachedTo.removeEventListener("pointermove", onPointerMove);
        attachedTo.removeEventListener("click", onClick);
      };
    };

    const attach = (frame: HTMLIFrameElement) => {
      if (attached.has(frame)) return;
      let detachDocument = attachDocument(frame);
      // A frame that loads a new document gets a new document object to listen to.
      const onLoad = () => {
        detachDocument();
        detachDocument = attachDocument(frame);
      };
      frame.addEventListener("load", onLoad);
      attached.set(frame, () => {
        frame.removeEventListener("load", onLoad);
        detachDocument();
      });
    };

    const sync = () => {
      const present = new Set(root.querySelectorAll("iframe"));
      for (const frame of present) attach(frame);
      for (const [frame, detach] of attached) {
        if (present.has(frame)) continue;
        detach();
        attached.delete(frame);
      }
    };
    sync();
    const observer = new MutationObserver(sync);
    observer.observe(root, { childList: true, subtree: true });
    return () => {
      observer.disconnect();
      for (const detach of attached.values()) detach();
      attached.clear();
    };
  }, [shell, active]);
}
