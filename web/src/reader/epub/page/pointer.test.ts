// The render host's menu gestures over a stand-in section frame: the right button opens the menu at its press
// (WebKit sends that click's contextmenu event into the frame, where no listener runs), once per click; the menu
// key opens it only for a selection.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EpubView } from "../types";
import { installPointerInput, type PointerHandlers } from "./pointer";

function standIn(selected: boolean) {
  const iframe = document.createElement("iframe");
  document.body.appendChild(iframe);
  const doc = iframe.contentDocument!;
  doc.body.innerHTML = "<p>The quick brown fox</p>";
  if (selected) {
    const range = doc.createRange();
    range.selectNodeContents(doc.querySelector("p")!);
    doc.getSelection()?.addRange(range);
    // jsdom lays nothing out: the selection's one line ends 40 px right and 30 px down in its frame.
    range.getClientRects = () => [{ right: 40, bottom: 30, width: 30, height: 20 }] as never;
    doc.getSelection()!.getRangeAt = () => range;
  }
  iframe.getBoundingClientRect = () => ({ left: 10, top: 20, right: 510, bottom: 620 }) as DOMRect;
  const view = { iframe, contents: { document: doc, window: iframe.contentWindow } };
  return view as unknown as EpubView;
}

function setUp(selected: boolean) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const view = standIn(selected);
  const onContextMenu = vi.fn<PointerHandlers["onContextMenu"]>();
  const stop = installPointerInput(host, {
    views: () => [view],
    paginated: () => false,
    noteAt: () => undefined,
    onLink: vi.fn(),
    onNoteClick: vi.fn(),
    onToggle: vi.fn(),
    onCancelToggle: vi.fn(),
    onContextMenu,
    onWheelTurn: vi.fn(),
    onWheel: vi.fn(),
  });
  return { host, onContextMenu, stop };
}

let stops: (() => void)[] = [];
afterEach(() => {
  stops.forEach((stop) => stop());
  stops = [];
  document.body.innerHTML = "";
});

describe("the EPUB page's menu gestures", () => {
  it("opens the menu at a right-button press, once for the press and its contextmenu", () => {
    const { host, onContextMenu, stop } = setUp(true);
    stops.push(stop);
    const at = { bubbles: true, cancelable: true, button: 2, clientX: 100, clientY: 200 };
    host.dispatchEvent(new MouseEvent("mousedown", at));
    const menu = new MouseEvent("contextmenu", at);
    host.dispatchEvent(menu);
    expect(onContextMenu).toHaveBeenCalledTimes(1);
    const [x, y, noteId, selection] = onContextMenu.mock.calls[0];
    expect([x, y, noteId, selection?.text]).toEqual([100, 200, undefined, "The quick brown fox"]);
    expect(menu.defaultPrevented).toBe(true);
  });

  it("hands a right press with nothing to open to the frame around the page as a context menu", () => {
    const { host, onContextMenu, stop } = setUp(false);
    stops.push(stop);
    const heard: MouseEvent[] = [];
    document.body.addEventListener("contextmenu", (event) => heard.push(event));
    host.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, clientX: 7, clientY: 8 }));
    expect(heard.map((event) => [event.clientX, event.clientY, event.defaultPrevented])).toEqual([[7, 8, true]]);
    expect(onContextMenu).not.toHaveBeenCalled();
    // With a selection the press opens the notes menu and nothing else hears of it.
    const selected = setUp(true);
    stops.push(selected.stop);
    selected.host.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, clientX: 7, clientY: 8 }));
    expect(heard).toHaveLength(1);
    expect(selected.onContextMenu).toHaveBeenCalledTimes(1);
  });

  it("opens the menu for a contextmenu event without a press (the synthetic and top-level paths)", () => {
    const { host, onContextMenu, stop } = setUp(true);
    stops.push(stop);
    host.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 6 }));
    expect(onContextMenu.mock.calls.map((call) => [call[0], call[1]])).toEqual([[5, 6]]);
  });

  it.each([
    ["ContextMenu", false, true],
    ["F10", true, true],
    ["F10", false, false],
  ])("takes the key %s (shift %s) as the menu key: %s", (key, shiftKey, opens) => {
    for (const selected of [true, false]) {
      const { onContextMenu, stop } = setUp(selected);
      stops.push(stop);
      const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
      window.dispatchEvent(event);
      const called = opens && selected;
      expect(onContextMenu.mock.calls.map((call) => [call[0], call[1], call[3]?.text])).toEqual(
        called ? [[50, 50, "The quick brown fox"]] : [],
      );
      expect(event.defaultPrevented).toBe(called);
      stop();
      stops.pop();
    }
  });
});
