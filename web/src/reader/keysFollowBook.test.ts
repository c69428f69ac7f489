// The reader chrome's focus rule: which choices let go of the focus and which controls keep it.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keysFollowBook } from "./keysFollowBook";

let stop: () => void;
beforeEach(() => {
  document.body.innerHTML = `
    <nav><button id="row">Chapter 1</button><button id="toolbar">Contents</button></nav>
    <select id="mode"><option>a</option><option>b</option></select>
    <label><input id="radio" type="radio" name="f" /></label>
    <input id="field" type="search" /><textarea id="note"></textarea>
    <section aria-modal="true"><button id="inModal">Close</button><input id="modalRadio" type="radio" /></section>`;
  stop = keysFollowBook();
});
afterEach(() => stop());

const byId = (id: string) => document.getElementById(id) as HTMLElement;
const tick = () => new Promise((resolve) => setTimeout(resolve, 5));
function press(element: HTMLElement) {
  element.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
  element.focus();
}
function pointerClick(element: HTMLElement) {
  press(element);
  element.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
}
function change(element: HTMLElement) {
  element.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("the reader chrome's focus after a choice", () => {
  it.each([
    ["a contents row clicked", "row", (e: HTMLElement) => pointerClick(e), false],
    ["a toolbar button clicked", "toolbar", (e: HTMLElement) => pointerClick(e), false],
    ["a select's choice", "mode", (e: HTMLElement) => (press(e), change(e)), false],
    ["a radio's choice made with the arrows", "radio", (e: HTMLElement) => (e.focus(), keyDown(e), change(e)), false],
    ["a text field clicked and typed in", "field", (e: HTMLElement) => (pointerClick(e), change(e)), true],
    ["a note area clicked", "note", (e: HTMLElement) => pointerClick(e), true],
    ["a button inside a modal dialog", "inModal", (e: HTMLElement) => pointerClick(e), true],
    ["a radio inside a modal dialog", "modalRadio", (e: HTMLElement) => (press(e), change(e)), true],
    [
      "a button activated with Enter",
      "toolbar",
      (e: HTMLElement) => (e.focus(), keyDown(e), e.dispatchEvent(new MouseEvent("click", { bubbles: true }))),
      true,
    ],
  ])("%s", async (_name, id, act, keeps) => {
    const element = byId(id);
    act(element);
    await tick();
    expect(document.activeElement === element).toBe(keeps);
  });

  it("lets go of the opener a closed picker gives the focus back to", async () => {
    const picker = document.createElement("section");
    picker.setAttribute("aria-modal", "true");
    picker.innerHTML = `<button id="entry">Another book</button>`;
    document.body.append(picker);
    pointerClick(byId("entry"));
    await tick();
    expect(document.activeElement?.id).toBe("entry");
    // The choice finishes later: the picker goes and its trap gives the focus back to the button that opened it.
    picker.remove();
    byId("toolbar").focus();
    await tick();
    expect(document.activeElement).toBe(document.body);
  });

  it("lets go after a press the page heard only as a mousedown, the keys' turn before it", async () => {
    // A Page Down, then a click whose pointerdown WebKit left out: the row's own mousedown, focus and click.
    keyDown(document.body);
    const row = byId("row");
    row.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 1 }));
    row.focus();
    row.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    await tick();
    expect(document.activeElement).toBe(document.body);
  });

  it("keeps a control reached with Tab", async () => {
    keyDown(document.body);
    byId("toolbar").focus();
    await tick();
    expect(document.activeElement?.id).toBe("toolbar");
  });
});

describe("the reader chrome's focus after a dismissal", () => {
  /** A select opened with the pointer whose menu took the window's focus while it was open. */
  function openMenu() {
    const select = byId("mode");
    press(select);
    select.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    return select;
  }
  const menuCloses = () => window.dispatchEvent(new FocusEvent("focus"));
  /** Whether the Escape reached the window's own listeners (where the book pages leave) and was left to them. */
  function escapeLeaves(target: HTMLElement) {
    let left = false;
    const leave = (event: KeyboardEvent) => (left = !event.defaultPrevented);
    window.addEventListener("keydown", leave);
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "Escape" }));
    window.removeEventListener("keydown", leave);
    return left;
  }

  it("lets go of a select whose menu closed with no choice, and the next Escape is the book's", async () => {
    const select = openMenu();
    await tick();
    expect(document.activeElement).toBe(select);
    menuCloses();
    await tick();
    expect(document.activeElement).toBe(document.body);
    expect(escapeLeaves(document.body)).toBe(true);
  });

  it("takes an Escape that comes while the menu is opening as the menu's, leaving nothing", async () => {
    const select = openMenu();
    expect(escapeLeaves(select)).toBe(false);
    await tick();
    expect(document.activeElement).toBe(document.body);
  });

  it("leaves an Escape on a select reached with Tab to the book, and the window's focus coming back alone", async () => {
    keyDown(document.body);
    const select = byId("mode");
    select.focus();
    menuCloses();
    await tick();
    expect(document.activeElement).toBe(select);
    expect(escapeLeaves(select)).toBe(true);
  });

  it("lets go of the opener an Escape-closed drawer gives the focus back to, and keeps Tab's", async () => {
    escapeLeaves(byId("field"));
    byId("toolbar").focus();
    await tick();
    expect(document.activeElement).toBe(document.body);
    keyDown(document.body);
    byId("toolbar").focus();
    await tick();
    expect(document.activeElement?.id).toBe("toolbar");
  });
});

function keyDown(element: HTMLElement) {
  element.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "ArrowDown" }));
}
