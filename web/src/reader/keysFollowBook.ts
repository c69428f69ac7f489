// The reader window's one focus rule for its chrome. A choice made there with the pointer (a contents row, a picker
// entry, a radio, a select, a swatch, a tab, a toolbar button) lets go of the focus once made, so the next key turns
// the book: the pages ignore keys while a control holds the focus (a focused button or select takes them for
// itself), and without this the reader had to click into the text before Page Down did anything.
// A text field keeps its focus, as it is typed in; an open modal dialog keeps its own focus (its trap cycles Tab
// inside it); and a control reached with the keyboard keeps the focus too, so Tab still walks the chrome, except a
// choice changed in a select or radio group, which hands the keys back however it was made (the arrows would only
// step to the next choice).
// A dismissal hands the keys back as a choice does. A select's menu the pointer opened and Escape (or a click
// outside) closed makes no change: the window gets its focus back from the menu with the select still focused, and
// Page Down would then step the select's choice and a later Escape leave the book. An Escape that reaches the page
// while that menu is still opening closes it in the reader's eyes and does nothing more. A drawer, picker or popover
// closed with Escape that gives the focus back to its opener's button lets go of it too.

const TEXT_FIELDS =
  "textarea, [contenteditable=''], [contenteditable='true'], input:not([type]), " +
  "input:is([type='text'], [type='search'], [type='number'], [type='email'], [type='password'], [type='url'], [type='tel'])";
/** A select's click opens its menu: the choice is its change, not the click. */
const CHOSEN_ON_CHANGE = "select, input[type='range']";
const MODAL = "[aria-modal='true'], dialog[open]";

function isTextField(element: Element): boolean {
  return element.matches(TEXT_FIELDS);
}

/** Lets go of the focused control unless a text field or a modal dialog holds it. */
function letGo(): void {
  const focused = document.activeElement;
  if (!(focused instanceof HTMLElement) || focused === document.body) return;
  if (isTextField(focused) || focused.closest(MODAL)) return;
  focused.blur();
}

/**
 * Installs the rule on the reader window's document; returns its removal. The control lets go as the choice's
 * click or change reaches the document, after its own handlers ran: a key pressed at once must find the focus gone,
 * and a busy page may take that key before any later task. The check runs once more a task later, for a focus the
 * page's answer gives back (a drawer's field keeps it).
 */
export function keysFollowBook(root: Document = document): () => void {
  const view = root.defaultView;
  let byPointer = false;
  let pressed: EventTarget | null = null;
  /** The select whose menu the pointer opened, until a choice, a dismissal or its focus going elsewhere. */
  let menuOf: HTMLSelectElement | null = null;
  /** An Escape was the last key: the focus it moves to an opener is a dismissal's. */
  let escaped = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = () => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      letGo();
    }, 0);
    timers.add(timer);
  };

  // A press is the pointer's whichever of its two events the page hears: on a busy page WebKit has been seen to
  // leave out a real click's pointerdown (the mousedown, focus, pointerup and click came), and the choice then kept
  // the focus as a keyboard's would.
  const onPointerDown = (event: MouseEvent) => {
    byPointer = true;
    escaped = false;
    pressed = event.target;
    menuOf = event.target instanceof Element ? event.target.closest("select") : null;
  };
  const onKeyDown = (event: KeyboardEvent) => {
    byPointer = false;
    escaped = event.key === "Escape";
    const select = menuOf;
    menuOf = null;
    if (!escaped || !select || event.target !== select || event.isComposing) return;
    // The menu's own Escape, come before the menu took the keys.
    event.preventDefault();
    event.stopPropagation();
    letGo();
  };
  const onClick = (event: MouseEvent) => {
    // A click with no pointer behind it (Enter or space on a button) is the keyboard's.
    if (!byPointer || event.detail === 0) return;
    const target = event.target;
    if (!(target instanceof Element) || isTextField(target) || target.closest(CHOSEN_ON_CHANGE)) return;
    letGo();
    later();
  };
  const onChange = (event: Event) => {
    const target = event.target;
    if (target === menuOf) menuOf = null;
    if (!(target instanceof Element) || isTextField(target)) return;
    letGo();
    later();
  };
  // A dialog or picker closed by a pointer choice gives the focus back to the button that opened it.
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || isTextField(target)) return;
    if (escaped) {
      later();
      return;
    }
    if (!byPointer) return;
    if (pressed instanceof Node && target.contains(pressed)) return;
    later();
  };
  // The window has its focus back from the select's menu: a menu answered with no choice.
  const onWindowFocus = (event: FocusEvent) => {
    if (event.target !== view || !menuOf) return;
    if (root.activeElement !== menuOf) {
      menuOf = null;
      return;
    }
    menuOf = null;
    later();
  };

  root.addEventListener("pointerdown", onPointerDown, true);
  root.addEventListener("mousedown", onPointerDown, true);
  root.addEventListener("keydown", onKeyDown, true);
  root.addEventListener("click", onClick);
  root.addEventListener("change", onChange);
  root.addEventListener("focusin", onFocusIn);
  view?.addEventListener("focus", onWindowFocus, true);
  return () => {
    view?.removeEventListener("focus", onWindowFocus, true);
    root.removeEventListener("pointerdown", onPointerDown, true);
    root.removeEventListener("mousedown", onPointerDown, true);
    root.removeEventListener("keydown", onKeyDown, true);
    root.removeEventListener("click", onClick);
    root.removeEventListener("change", onChange);
    root.removeEventListener("focusin", onFocusIn);
    for (const timer of timers) clearTimeout(timer);
  };
}
