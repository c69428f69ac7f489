// The reader pages' view of the reading preferences: the text strip's own flow laid over the stored record, and a
// page's change saved into the record of its kind.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { mount, settle, unmountAll } from "../../test/renderComponent";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { ReaderFrameContext } from "./readerFrameContext";
import { type PagePreferences, usePagePreferences } from "./usePreferences";

beforeEach(() => window.localStorage.clear());
afterEach(async () => {
  await unmountAll();
  removeFakeHost();
  document.body.innerHTML = "";
});

describe("page preferences", () => {
  let latest: [PagePreferences, (change: Partial<PagePreferences>) => void] | undefined;

  function Probe({ type }: { type: string }) {
    latest = usePagePreferences(type);
    return null;
  }

  const frame = (textStrip: boolean) => ({ compact: textStrip, textStrip, ready: true, collapsed: false });

  beforeEach(() => {
    installFakeHost(() => null, "reader");
    latest = undefined;
  });

  it("overrides the flow in the text strip without storing it, and leaving the strip restores it", async () => {
    const view = await mount(
      <ReaderFrameContext.Provider value={frame(true)}>
        <Probe type="ebook" />
      </ReaderFrameContext.Provider>,
    );
    expect(latest?.[0]).toMatchObject({
      flow: "paginated",
      pageLayout: "single",
      paragraphSpacing: 0,
      textStrip: true,
    });
    await view.rerender(
      <ReaderFrameContext.Provider value={frame(false)}>
        <Probe type="ebook" />
      </ReaderFrameContext.Provider>,
    );
    expect(latest?.[0]).toMatchObject({ flow: "scrolled", pageLayout: "double", paragraphSpacing: 0.9 });
    await view.unmount();
  });

  it("saves a real change through the roaming store and nothing for an update to the current value", async () => {
    const view = await mount(<Probe type="ebook" />);
    await act(async () => latest?.[1]({ fontSize: 18, theme: "paper" }));
    await settle();
    expect(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences)).toBeNull();
    await act(async () => latest?.[1]({ fontSize: 22 }));
    await settle();
    expect(latest?.[0].fontSize).toBe(22);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences) ?? "{}").fontSize).toBe(22);
    await view.unmount();
  });

  it("saves a comic page's change into the comic record, the theme going to the comic itself", async () => {
    await mount(<Probe type="Comic" />);
    expect(latest?.[0].theme).toBe("paper");
    await act(async () => latest?.[1]({ theme: "dark", fontSize: 24 }));
    await settle();
    const stored = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.comicPreferences) ?? "{}");
    expect(stored).toMatchObject({ theme: "dark", document: { theme: "dark", fontSize: 24 } });
    expect(window.localStorage.getItem(STORAGE_KEYS.ebookPreferences)).toBeNull();
    await settle();
    expect(latest?.[0]).toMatchObject({ theme: "dark", fontSize: 24 });
  });
});
