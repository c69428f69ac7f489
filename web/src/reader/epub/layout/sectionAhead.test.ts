// The one section held ahead of the reader: laid out hidden and told once its content hooks ran, shown as it is
// when the turn reaches it, and let go (its frame out of the stage) for any other section, a section too heavy or
// whose pages run the other way, a refusal from its view, or a drop while its document was still being read.
import { describe, expect, it } from "vitest";
import { AHEAD_ATTRIBUTE, HEAVY_AHEAD_ELEMENTS, SectionAhead, type AheadSection, type AheadView } from "./sectionAhead";

function sectionOf(index: number, elements = 3): AheadSection & { loads: number } {
  const doc = document.implementation.createHTMLDocument("s");
  for (let n = 0; n < elements; n++) doc.body.appendChild(doc.createElement("p"));
  const section = {
    index,
    loads: 0,
    document: undefined as Document | undefined,
    next: () => undefined,
    load: async () => {
      section.loads++;
      section.document = doc;
    },
  };
  return section;
}

interface Fixture {
  ahead: SectionAhead;
  stage: HTMLElement;
  views: Array<AheadView & { destroyed: boolean; finish: () => void }>;
  hooked: unknown[];
  direction: { now: string };
}

/** A frame document that runs `animations` animations, as the page's animation interface reports them. */
function frameDocument(animations: number): Document {
  const doc = document.implementation.createHTMLDocument("frame");
  (doc as { getAnimations?: () => unknown[] }).getAnimations = () => Array.from({ length: animations }, () => ({}));
  return doc;
}

function fixture(animations = 1): Fixture {
  const stage = document.createElement("div");
  document.body.appendChild(stage);
  const views: Fixture["views"] = [];
  const hooked: unknown[] = [];
  const direction = { now: "ltr" };
  const ahead = new SectionAhead({
    container: stage,
    request: undefined,
    hookContents: async (contents) => void hooked.push(contents),
    createView: (section) => {
      let finish = () => undefined as void;
      const doc = frameDocument(animations);
      const view = {
        section,
        element: document.createElement("div"),
        displayed: false,
        destroyed: false,
        contents: { document: doc },
        settings: {},
        finish: () => finish(),
        display: () =>
          new Promise((resolve) => {
            finish = () => {
              view.onDisplayed?.(view);
              view.displayed = true;
              resolve(view);
            };
          }),
        destroy: () => void (view.destroyed = true),
      } as Fixture["views"][number];
      views.push(view);
      return view;
    },
    direction: () => direction.now,
    bookDirection: () => "ltr",
  });
  return { ahead, stage, views, hooked, direction };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the section laid out ahead", () => {
  it("is held hidden out of the stage's row, told once hooked, and shown as it is by the turn into it", async () => {
    const { ahead, stage, views, hooked } = fixture();
    await ahead.prepare(sectionOf(4));
    const [view] = views;
    expect(view?.element?.parentElement).toBe(stage);
    expect(view?.element?.style.position).toBe("absolute");
    expect(view?.element?.style.maxWidth).toBe("0px");
    expect(stage.hasAttribute(AHEAD_ATTRIBUTE)).toBe(false);
    view!.finish();
    await settle();
    expect(hooked).toEqual([view!.contents]);
    expect(stage.getAttribute(AHEAD_ATTRIBUTE)).toBe("4");
    expect(view!.contents!.document!.getElementById("brelm-ahead-paused")).not.toBeNull();
    // Asked again for the same section, nothing new is made.
    await ahead.prepare(sectionOf(4));
    expect(views).toHaveLength(1);

    const shown: AheadView[] = [];
    const taken = ahead.take({ index: 4 }, (v) => shown.push(v));
    expect(taken?.view).toBe(view);
    // The caller takes the view in before it reports as shown.
    expect(shown).toEqual([]);
    await taken?.displaying;
    expect(shown).toEqual([view]);
    expect(view!.element!.style.position).toBe("");
    expect(view!.element!.style.maxWidth).toBe("");
    expect(view!.contents!.document!.getElementById("brelm-ahead-paused")).toBeNull();
    expect(view!.destroyed).toBe(false);
    expect(stage.hasAttribute(AHEAD_ATTRIBUTE)).toBe(false);
    expect(ahead.index).toBeUndefined();
  });

  // Our sheet over the whole section, taken out as it shows, had the frame that shows it restyle every element of a
  // long section first (5 to 20 ms of the Page Down into it); a section where nothing moves is left without it.
  it.each([
    ["nothing animates", 0, [], false],
    ["an animation runs", 1, [], true],
    ["an SVG drawing may animate", 0, ["svg"], true],
  ])("holds its animations when %s", async (_name, animations, drawn, held) => {
    const { ahead, views } = fixture(animations as number);
    await ahead.prepare(sectionOf(4));
    const doc = views[0]!.contents!.document!;
    for (const name of drawn as string[]) doc.body.appendChild(doc.createElementNS("http://www.w3.org/2000/svg", name));
    views[0]!.finish();
    await settle();
    expect(doc.getElementById("brelm-ahead-paused") !== null).toBe(held);
  });

  it("taken while still laying out, reports as shown when its display ends", async () => {
    const { ahead, views } = fixture();
    await ahead.prepare(sectionOf(2));
    const shown: AheadView[] = [];
    const taken = ahead.take({ index: 2 }, (v) => shown.push(v));
    expect(taken).toBeDefined();
    views[0]!.finish();
    await taken?.displaying;
    expect(shown).toEqual([views[0]]);
  });

  const letGo: Array<[string, (f: Fixture) => unknown]> = [
    ["another section is shown", (f) => f.ahead.take({ index: 9 }, () => undefined)],
    [
      "the stage's pages turned the other way",
      (f) => ((f.direction.now = "rtl"), f.ahead.take({ index: 4 }, () => undefined)),
    ],
    ["its view refused it", (f) => f.views[0]!.settings.heldAhead?.refuse()],
    ["it was dropped", (f) => f.ahead.drop()],
  ];
  it.each(letGo)("is let go when %s", async (_name, act) => {
    const f = fixture();
    await f.ahead.prepare(sectionOf(4));
    f.views[0]!.settings.followPages?.("ltr");
    f.views[0]!.finish();
    await settle();
    expect(act(f)).toBeUndefined();
    expect(f.views[0]!.destroyed).toBe(true);
    expect(f.views[0]!.element!.isConnected).toBe(false);
    expect(f.stage.hasAttribute(AHEAD_ATTRIBUTE)).toBe(false);
    expect(f.ahead.take({ index: 4 }, () => undefined)).toBeUndefined();
  });

  it("leaves a heavy section, and one dropped while its document was read, to the turn", async () => {
    const { ahead, views } = fixture();
    const heavy = sectionOf(3, HEAVY_AHEAD_ELEMENTS + 1);
    await ahead.prepare(heavy);
    expect(heavy.loads).toBe(1);
    expect(views).toHaveLength(0);
    const pending = ahead.prepare(sectionOf(5));
    ahead.drop();
    await pending;
    expect(views).toHaveLength(0);
    expect(ahead.index).toBeUndefined();
  });
});
