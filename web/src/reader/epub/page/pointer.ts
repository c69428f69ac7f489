// Pointer input of the EPUB page, taken in the page itself. Section documents live in sandboxed frames without
// scripts, and WebKit runs no event listener inside such a frame, not even one the page installs; so the frames
// take no pointer events (CSS), and the render host maps each pointer position into the frame under it: a press
// and drag select text there, a click follows an internal link, opens a highlighted note or toggles the controls,
// a context menu opens the notes menu, and the wheel turns pages in paginated flow.
//
// The right button is taken at its press: WebKit sends the contextmenu event of a right click to the frame document
// under the pointer even when the frame takes no pointer events, and no listener runs there, so the host never sees
// that event (it sees the press). The keyboard's menu key (or Shift+F10) opens the menu at the selection's end.
import type { EpubView } from "../types";

export interface FramePoint {
  view: EpubView;
  doc: Document;
  node: Node;
  offset: number;
  /** The element under the point inside the frame. */
  element: Element | null;
}

export interface PointerHandlers {
  views: () => EpubView[];
  paginated: () => boolean;
  /** The note drawn under a page point, if any. */
  noteAt: (x: number, y: number) => string | undefined;
  onLink: (view: EpubView, href: string) => void;
  onNoteClick: (noteId: string, x: number, y: number) => void;
  onToggle: () => void;
  onCancelToggle: () => void;
  onContextMenu: (x: number, y: number, noteId: string | undefined, selection: FrameSelection | undefined) => void;
  onWheelTurn: (direction: 1 | -1) => void;
  onWheel: () => void;
}

export interface FrameSelection {
  view: EpubView;
  range: Range;
  text: string;
}

const WHEEL_MIN_DELTA = 18;
const WHEEL_QUIET_MS = 120;
const DRAG_MIN_PX = 4;
/** How long after a right-button press the contextmenu event of the same click is taken as already answered. */
const PRESS_MENU_MS = 800;

type CaretDocument = Document & {
  caretRangeFromPoint?: (x: number, y: number) => Range | null;
  caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
};

/** The caret position in the section frame under a point of the page. */
export function pointInFrames(views: EpubView[], x: number, y: number): FramePoint | undefined {
  for (const view of views) {
    const iframe = view.iframe;
    const doc = view.contents?.document as CaretDocument | undefined;
    if (!iframe || !doc) continue;
    const rect = iframe.getBoundingClientRect();
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) continue;
    const localX = x - rect.left;
    const localY = y - rect.top;
    const element = doc.elementFromPoint(localX, localY);
    const range = doc.caretRangeFromPoint?.(localX, localY);
    if (range) return { view, doc, node: range.startContainer, offset: range.startOffset, element };
    const position = doc.caretPositionFromPoint?.(localX, localY);
    if (position) return { view, doc, node: position.offsetNode, offset: position.offset, element };
    return { view, doc, node: element ?? doc.body, offset: 0, element };
  }
  return undefined;
}

/** The first non-empty selection of the shown frames. */
export function frameSelection(views: EpubView[]): FrameSelection | undefined {
  for (const view of views) {
    const selection = view.contents?.window?.getSelection?.() ?? view.contents?.document.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) continue;
    const text = selection.toString();
    if (text.trim()) return { view, range: selection.getRangeAt(0), text };
  }
  return undefined;
}

export function clearFrameSelections(views: EpubView[]): void {
  for (const view of views) view.contents?.document.getSelection()?.removeAllRanges();
}

/** Where the keyboard's menu key opens the menu for a selection: the end of its last line, in page coordinates. */
export function selectionEndPoint(selection: FrameSelection): { x: number; y: number } | undefined {
  const rects = Array.from(selection.range.getClientRects()).filter((rect) => rect.width > 0 || rect.height > 0);
  const last = rects[rects.length - 1];
  const frame = selection.view.iframe?.getBoundingClientRect();
  if (!last || !frame) return undefined;
  return { x: frame.left + last.right, y: frame.top + last.bottom };
}

const eventPoint = (event: MouseEvent) => ({
  clientX: event.clientX,
  clientY: event.clientY,
  screenX: event.screenX,
  screenY: event.screenY,
  button: event.button,
  buttons: event.buttons,
});

const isMenuKey = (event: KeyboardEvent) => event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);

export function installPointerInput(host: HTMLElement, handlers: PointerHandlers): () => void {
  let press: { x: number; y: number; point: FramePoint | undefined; dragged: boolean } | null = null;
  let lastWheelTurn = 0;
  let lastMenuPress = -Infinity;

  const openMenuAt = (x: number, y: number) => {
    const noteId = handlers.noteAt(x, y);
    handlers.onContextMenu(x, y, noteId, noteId ? undefined : frameSelection(handlers.views()));
  };
  const onDown = (event: MouseEvent) => {
    if (event.button === 2) {
      lastMenuPress = performance.now();
      const noteId = handlers.noteAt(event.clientX, event.clientY);
      const selection = noteId ? undefined : frameSelection(handlers.views());
      if (noteId || selection) handlers.onContextMenu(event.clientX, event.clientY, noteId, selection);
      // Nothing of the page's own to open: the window's frame around the page still hears of the context menu (in
      // a compact mode it shows the tools), as it would of one outside the section frames.
      else host.dispatchEvent(new MouseEvent("contextmenu", { ...eventPoint(event), bubbles: true, cancelable: true }));
      return;
    }
    if (event.button !== 0) return;
    const point = pointInFrames(handlers.views(), event.clientX, event.clientY);
    press = { x: event.clientX, y: event.clientY, point, dragged: false };
    if (event.detail < 2) clearFrameSelections(handlers.views());
    if (point) event.preventDefault(); // keep the page's own selection out of it
  };
  const onMove = (event: MouseEvent) => {
    if (!press?.point || (event.buttons & 1) === 0) return;
    if (!press.dragged && Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_MIN_PX) return;
    press.dragged = true;
    const here = pointInFrames([press.point.view], event.clientX, event.clientY);
    if (!here) return;
    const selection = press.point.doc.getSelection();
    try {
      selection?.setBaseAndExtent(press.point.node, press.point.offset, here.node, here.offset);
    } catch {
      // A position the selection cannot take (inside a replaced element) is skipped.
    }
  };
  const onUp = (event: MouseEvent) => {
    const started = press;
    press = null;
    if (!started || event.button !== 0 || started.dragged || event.detail > 1) return;
    const noteId = handlers.noteAt(event.clientX, event.clientY);
    if (noteId) {
      handlers.onNoteClick(noteId, event.clientX, event.clientY);
      return;
    }
    const link = started.point?.element?.closest("a[href]");
    if (link && started.point) {
      handlers.onLink(started.point.view, link.getAttribute("href") ?? "");
      return;
    }
    if (frameSelection(handlers.views())) return;
    handlers.onToggle();
  };
  const onDoubleClick = (event: MouseEvent) => {
    handlers.onCancelToggle();
    const point = pointInFrames(handlers.views(), event.clientX, event.clientY);
    const selection = point?.doc.getSelection() as (Selection & { modify?: (...a: string[]) => void }) | null;
    if (!point || !selection?.modify) return;
    selection.collapse(point.node, point.offset);
    selection.modify("move", "backward", "word");
    selection.modify("extend", "forward", "word");
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    // The press of the same right click has opened the menu already.
    if (performance.now() - lastMenuPress < PRESS_MENU_MS) return;
    openMenuAt(event.clientX, event.clientY);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.defaultPrevented || !isMenuKey(event)) return;
    const selection = frameSelection(handlers.views());
    const at = selection && selectionEndPoint(selection);
    if (!selection || !at) return;
    event.preventDefault();
    handlers.onContextMenu(at.x, at.y, undefined, selection);
  };
  const onWheel = (event: WheelEvent) => {
    handlers.onWheel();
    if (!handlers.paginated()) return;
    event.preventDefault();
    if (Math.abs(event.deltaY) < WHEEL_MIN_DELTA) return;
    const now = performance.now();
    if (now - lastWheelTurn < WHEEL_QUIET_MS) return;
    lastWheelTurn = now;
    handlers.onWheelTurn(event.deltaY > 0 ? 1 : -1);
  };

  host.addEventListener("mousedown", onDown);
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
  host.addEventListener("dblclick", onDoubleClick);
  host.addEventListener("contextmenu", onContextMenu);
  host.addEventListener("wheel", onWheel, { passive: false });
  window.addEventListener("keydown", onKeyDown);
  return () => {
    window.removeEventListener("keydown", onKeyDown);
    host.removeEventListener("mousedown", onDown);
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    host.removeEventListener("dblclick", onDoubleClick);
    host.removeEventListener("contextmenu", onContextMenu);
    host.removeEventListener("wheel", onWheel);
  };
}
