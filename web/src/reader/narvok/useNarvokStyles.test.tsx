// The engine page's styles across the reading serif's load: the opening lays the first screen out between renders,
// right after the serif loaded, and records those styles as applied; the render that follows must want the same
// styles, or the configuration queue lays the whole section out again before the first frame.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mount, unmountAll } from "../../../test/renderComponent";
import { DEFAULT_EBOOK_PREFERENCES } from "../../preferences/readerPreferences";
import type { PagePreferences } from "../usePreferences";
import { useNarvokPageRefs } from "./narvokPageRefs";
import { wantedConfiguration } from "./useNarvokConfiguration";
import { useNarvokStyles, type NarvokStyles } from "./useNarvokStyles";

afterEach(unmountAll);

const prefs: PagePreferences = { ...DEFAULT_EBOOK_PREFERENCES, fontFamily: "songti", compact: false, textStrip: false };

let latest: NarvokStyles | null = null;

function StylesProbe() {
  const refs = useNarvokPageRefs();
  refs.prefs.current = prefs;
  latest = useNarvokStyles(refs, prefs, 3);
  return null;
}

describe("the engine page's styles", () => {
  it("give the serif's styles at once when its load is recorded between renders, the same the next render wants", async () => {
    await mount(<StylesProbe />);
    const page = latest!;
    const withoutSerif = wantedConfiguration(prefs, page).styles;
    // As the opening does: the serif recorded, then the first screen laid out and its styles noted as applied.
    let applied = "";
    await act(async () => {
      page.setSerifLoaded(true);
      applied = wantedConfiguration(prefs, page).styles;
    });
    expect(applied).not.toBe(withoutSerif);
    expect(applied).toContain("Brelm Serif SC");
    // The render after the load computes its styles with the serif: the queue finds nothing to change.
    expect(latest!.styles).not.toBe(page.styles);
    expect(wantedConfiguration(prefs, latest!).styles).toBe(applied);
    expect(JSON.stringify(latest!.styles)).toBe(applied);
  });
});
