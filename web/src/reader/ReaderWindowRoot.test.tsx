import { act, Suspense, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeHost, installFakeHost, removeFakeHost } from "../../test/fakeHost";
import { buttonByText, click, mount, settle, unmountAll } from "../../test/renderComponent";
import { HOST_EVENTS, STORAGE_KEYS, WINDOW_EVENTS } from "../bridge/windowEvents";
import type { PublicationSummary } from "../services/readerApi";
import { recordReadingTime } from "../services/readerApi/saveQueues";
import { storedOpeningTraces } from "./openingTrace";
import { type ReaderPageProps, registerReaderPage, resetReaderPages } from "./readerPages";
import { ReaderWindowRoot } from "./ReaderWindowRoot";
import { warmReaderPage } from "./readerWarmup";
import { SectionLimitError } from "./shared/sectionLimits";
import { noteLayoutStep } from "./shared/layoutProgress";
import { answerExitFlushRequests } from "../services/readerApi/exitFlush";
import { takeEpubBytesAhead, type EpubBytes } from "./epub/package/openAhead";

// The warm-up loads reader pages' real code; here only when it runs and stops counts.
const warmStops: ReturnType<typeof vi.fn>[] = [];
vi.mock("./readerWarmup", () => ({
  warmReaderPage: vi.fn(() => {
    const stop = vi.fn();
    warmStops.push(stop);
    return stop;
  }),
}));

function summary(id: string, title: string, format = "TXT"): PublicationSummary {
  return {
    id,
    kind: format === "DIR" ? "comic" : "ebook",
    format,
    title,
    author: "作者",
    progress: 0,
    coverPath: null,
    coverSource: "UNKNOWN",
    sourcePath: `/library/${id}.txt`,
    sourceFileName: `${title}.txt`,
    pageCount: null,
    createdAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    shelfIds: [],
  };
}

const BOOKS: Record<string, PublicationSummary> = {
  "p-1": summary("p-1", "沙丘"),
  "p-2": summary("p-2", "爱玛"),
  "p-3": summary("p-3", "海贼", "DIR"),
};

function contentOf(id: string) {
  return {
    publication: BOOKS[id],
    textContent: "text",
    textChapters: [],
    comicPages: null,
    comicVolumes: [],
    progress: { publicationId: id, locatorJson: '{"offset":5}', progression: 0.5, updatedAt: "2026-02-01T00:00:00Z" },
  };
}

function openPayload(id: string, extra: Record<string, unknown> = {}) {
  const book = BOOKS[id];
  return {
    publicationId: id,
    title: book.title,
    author: book.author,
    format: book.format,
    coverPath: null,
    locatorJson: null,
    fingerprint: `fp-${id}`,
    ...extra,
  };
}

let host: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let pageProps: ReaderPageProps[];

function TestPage(props: ReaderPageProps) {
  pageProps.push(props);
  const { onReady } = props;
  // The engine pages report readiness once their first content is shown.
  setTimeout(onReady, 0);
  return <p className="test-page">{props.content.publication.title}</p>;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  window.localStorage.clear();
  pageProps = [];
  resetReaderPages();
  registerReaderPage("narvok", async () => ({ page: TestPage }));
  registerReaderPage("comic", async () => ({ page: TestPage }));
  answers = {
    current_reader_publication_id: () => null,
    get_publication_content: (args) => contentOf(args.publicationId as string),
    reader_tab_fingerprints: (args) =>
      Object.fromEntries((args.publicationIds as string[]).map((id) => [id, `fp-${id}`])),
    list_publications: () => Object.values(BOOKS),
    "plugin:window|is_maximized": () => false,
    "plugin:window|is_fullscreen": () => false,
  };
  host = installFakeHost((command, args) => {
    const answer = answers[command];
    return answer ? answer(args) : null;
  }, "reader");
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  removeFakeHost();
  document.body.innerHTML = "";
});

/** Advances time in small steps, so that the effects of each step's renders run (and arm their timers) in time. */
async function advance(ms: number) {
  for (let passed = 0; passed < ms; passed += 50) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.min(50, ms - passed));
    });
  }
  await settle();
}

async function open(id: string, extra: Record<string, unknown> = {}) {
  await act(async () => host.deliver(HOST_EVENTS.readerOpen, openPayload(id, extra)));
  await advance(400);
}

const calls = (command: string) => host.calls.filter((call) => call.command === command);
const tabIds = () => [...document.querySelectorAll<HTMLElement>(".reader-tab")].map((tab) => tab.dataset.publicationId);
const tabTitles = () => [...document.querySelectorAll<HTMLElement>(".reader-tab")].map((tab) => tab.textContent);
const stage = () => document.querySelector<HTMLElement>(".reader-content-stage");

describe("opening a publication", () => {
  it("adds a tab, shows the window once after the opening screen is painted and mounts the page", async () => {
    await mount(<ReaderWindowRoot />);
    await act(async () => host.deliver(HOST_EVENTS.readerOpen, openPayload("p-1")));
    expect(document.querySelector(".reader-opening")?.textContent).toContain("沙丘");
    expect(calls("show_reader_window")).toHaveLength(0);
    await advance(400);
    expect(calls("show_reader_window").map((call) => call.args)).toEqual([{ publicationId: "p-1" }]);
    expect(calls("get_publication_content").map((call) => call.args.publicationId)).toEqual(["p-1"]);
    expect(tabIds()).toEqual(["p-1"]);
    expect(stage()?.dataset.publicationId).toBe("p-1");
    expect(stage()?.dataset.ready).toBe("true");
    expect(document.querySelector(".reader-opening")).toBeNull();
    expect(storedOpeningTraces()[0]).toMatchObject({ status: "success", format: "TXT" });
    // The fingerprint came with the announcement: nothing needed to be asked.
    expect(calls("reader_tab_fingerprints")).toHaveLength(0);
  });

  it("shows only the second of two quick opens and cancels the first one's trace", async () => {
    let releaseFirst: () => void = () => undefined;
    answers.get_publication_content = (args) => {
      const id = args.publicationId as string;
      if (id !== "p-1") return contentOf(id);
      return new Promise((resolve) => {
        releaseFirst = () => resolve(contentOf(id));
      });
    };
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-2");
    releaseFirst();
    await advance(400);
    expect(stage()?.dataset.publicationId).toBe("p-2");
    expect(pageProps.every((props) => props.content.publication.id === "p-2")).toBe(true);
    expect(storedOpeningTraces().map((trace) => trace.status)).toEqual(["success", "cancelled"]);
    expect(tabIds()).toEqual(["p-1", "p-2"]);
  });

  it("reloads the active publication at a requested position and keeps no position in the tab", async () => {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-1", { locatorJson: '{"offset":99}' });
    expect(calls("get_publication_content")).toHaveLength(2);
    const last = pageProps[pageProps.length - 1];
    expect(last.content.progress).toMatchObject({ locatorJson: '{"offset":99}', progression: 0.5 });
    expect(tabIds()).toEqual(["p-1"]);
  });

  it("replaces the single tab when tabs are off", async () => {
    window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify({ multiTab: false }));
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-2");
    expect(document.querySelector(".reader-window-title")?.textContent).toBe("爱玛");
    expect(document.querySelectorAll(".reader-tab")).toHaveLength(0);
  });

  it("starts with the publication the host already shows and asks its fingerprint", async () => {
    answers.current_reader_publication_id = () => "p-2";
    await mount(<ReaderWindowRoot />);
    await advance(400);
    expect(stage()?.dataset.publicationId).toBe("p-2");
    expect(calls("reader_tab_fingerprints").map((call) => call.args.publicationIds)).toEqual([["p-2"]]);
    expect(tabIds()).toEqual(["p-2"]);
  });

  it.each([
    ["show_reader_window", "阅读窗口状态已变化，请重新打开书籍", "阅读窗口状态已变化，请重新打开书籍"],
    ["get_publication_content", "DOWNLOAD_INCOMPLETE", "无法打开：DOWNLOAD_INCOMPLETE"],
  ])("shows a failure of %s on the opening screen, and retry opens again", async (command, failure, shown) => {
    let fail = true;
    const ok = answers[command] ?? (() => null);
    answers[command] = (args) => {
      if (fail) return Promise.reject(failure);
      return ok(args);
    };
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    const screen = document.querySelector(".reader-opening");
    expect(screen?.getAttribute("role")).toBe("alert");
    expect(screen?.querySelector("h1")?.textContent).toBe(shown);
    fail = false;
    await click(buttonByText(document, "重试"));
    await advance(400);
    expect(document.querySelector(".reader-opening")).toBeNull();
    expect(stage()?.dataset.publicationId).toBe("p-1");
  });

  it.each([
    ["1", "阅读页面在显示这本书时意外停止。"],
    ["memory", "这本书需要的内存超出了阅读器允许的上限，阅读页面已重新启动。"],
    ["time", "这本书打开或排版的时间超出了阅读器允许的上限，阅读页面已重新启动。"],
    ["something-new", "阅读页面在显示这本书时意外停止。"],
  ])(
    "after its web process ended (interrupted=%s), shows how instead of opening the book; retry opens it",
    async (mark, message) => {
      window.history.replaceState(null, "", `/index.html?interrupted=${mark}`);
      answers.current_reader_publication_id = () => "p-2";
      await mount(<ReaderWindowRoot />);
      await advance(400);
      expect(window.location.search).toBe("");
      expect(document.querySelector(".reader-opening")?.getAttribute("role")).toBe("alert");
      expect(document.querySelector(".reader-opening h1")?.textContent).toBe(message);
      expect(calls("get_publication_content")).toEqual([]);
      await click(buttonByText(document, "重试"));
      await advance(400);
      expect(document.querySelector(".reader-opening")).toBeNull();
      expect(stage()?.dataset.publicationId).toBe("p-2");
    },
  );

  it("keeps the interrupted mark when its first render is thrown away before it is committed", async () => {
    // React starts a first render again from nothing when a sibling suspends (or an update interrupts it): the start
    // that commits must still read the mark.
    let ready = false;
    let release: () => void = () => undefined;
    const loading = new Promise<void>((resolve) => (release = resolve)).then(() => void (ready = true));
    function SuspendsOnce() {
      if (!ready) throw loading;
      return null;
    }
    window.history.replaceState(null, "", "/index.html?interrupted=memory");
    answers.current_reader_publication_id = () => "p-2";
    await mount(
      <Suspense fallback={null}>
        <ReaderWindowRoot />
        <SuspendsOnce />
      </Suspense>,
    );
    await act(async () => release());
    await advance(400);
    expect(window.location.search).toBe("");
    expect(document.querySelector(".reader-opening h1")?.textContent).toBe(
      "这本书需要的内存超出了阅读器允许的上限，阅读页面已重新启动。",
    );
    expect(calls("get_publication_content")).toEqual([]);
  });

  it("a page loaded again after its process ended gets back the tabs the dead page kept; a plain start does not", async () => {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-2");
    expect(tabIds()).toEqual(["p-1", "p-2"]);
    const titles = tabTitles();
    await unmountAll();
    // The host loads the page again with the interrupted mark; the book it showed is still the current one.
    window.history.replaceState(null, "", "/index.html?interrupted=memory");
    answers.current_reader_publication_id = () => "p-2";
    await mount(<ReaderWindowRoot />);
    await advance(400);
    expect(tabIds()).toEqual(["p-1", "p-2"]);
    expect(tabTitles()).toEqual(titles);
    expect(calls("get_publication_content").map((call) => call.args)).toEqual([
      { publicationId: "p-1", textApart: true },
      { publicationId: "p-2", textApart: true },
    ]);
    await unmountAll();
    answers.current_reader_publication_id = () => null;
    await mount(<ReaderWindowRoot />);
    await advance(400);
    expect(tabIds()).toEqual([]);
  });

  it("shows the window of an interrupted book, so that its error and retry are on screen", async () => {
    window.history.replaceState(null, "", "/index.html?interrupted=1");
    answers.current_reader_publication_id = () => "p-2";
    await mount(<ReaderWindowRoot />);
    await advance(400);
    expect(calls("show_reader_window").map((call) => call.args)).toEqual([{ publicationId: "p-2" }]);
  });

  it("times out a page that has its content but never shows it", async () => {
    registerReaderPage("narvok", async () => ({
      page: ({ content }: ReaderPageProps) => <p className="hung-page">{content.publication.title}</p>,
    }));
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    expect(document.querySelector(".hung-page")).not.toBeNull();
    await advance(45_000);
    expect(document.querySelector(".reader-opening h1")?.textContent).toBe("打开超时，请关闭阅读窗口后重试。");
  });

  it("does not time out while the page's layout moves on, and does once it has stood still for the bound", async () => {
    let stepping = true;
    registerReaderPage("narvok", async () => ({
      page: function LayingOut({ content }: ReaderPageProps) {
        useEffect(() => {
          const timer = setInterval(() => stepping && noteLayoutStep(), 10_000);
          return () => clearInterval(timer);
        }, []);
        return <p className="laying-out">{content.publication.title}</p>;
      },
    }));
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await advance(90_000);
    expect(document.querySelector(".laying-out")).not.toBeNull();
    expect(document.querySelector(".reader-opening h1")?.textContent).not.toBe("打开超时，请关闭阅读窗口后重试。");
    stepping = false;
    await advance(45_000);
    expect(document.querySelector(".reader-opening h1")?.textContent).toBe("打开超时，请关闭阅读窗口后重试。");
  });

  it("does not time out once the page showed its first content", async () => {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await advance(46_000);
    expect(document.querySelector(".reader-opening")).toBeNull();
    expect(stage()?.dataset.ready).toBe("true");
  });

  it("gives up with the time-out text when no content arrives within 45 seconds", async () => {
    answers.get_publication_content = () => new Promise(() => undefined);
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await advance(45_000);
    expect(document.querySelector(".reader-opening h1")?.textContent).toBe("打开超时，请关闭阅读窗口后重试。");
  });
});

describe("an EPUB's open", () => {
  it("reads the book's bytes while its page loads, against the fingerprint of the host's package summary", async () => {
    const bytes = new Uint8Array([7, 8, 9]);
    BOOKS["e-1"] = summary("e-1", "书", "EPUB");
    const packageSummary = {
      packagePath: "content.opf",
      file: { modifiedMillis: 5, sizeBytes: 3 },
      spine: [{ idref: "c", href: "c.xhtml", mediaType: "application/xhtml+xml", linear: true }],
    };
    answers.get_publication_content = (args) => ({
      ...contentOf(args.publicationId as string),
      textContent: null,
      epubPackage: packageSummary,
    });
    answers.managed_publication_file_fingerprint = () => ({ modifiedMillis: 5, sizeBytes: 3 });
    answers.read_managed_publication_file_chunk = (args) =>
      bytes.slice(args.offset as number, (args.offset as number) + (args.length as number)).buffer;
    let taken: Promise<EpubBytes> | undefined;
    registerReaderPage("epub", async () => ({
      page: (props: ReaderPageProps) => {
        taken ??= takeEpubBytesAhead(props.content.publication.id, new AbortController().signal);
        return TestPage(props);
      },
    }));
    try {
      await mount(<ReaderWindowRoot />);
      await open("e-1");
      const read = await taken;
      expect([...(read?.bytes ?? [])]).toEqual([7, 8, 9]);
      expect(read?.summary?.packagePath).toBe("content.opf");
      // The size and the fingerprint before the read came with the content record.
      expect(calls("managed_publication_file_size")).toHaveLength(0);
      expect(calls("managed_publication_file_fingerprint")).toHaveLength(1);
      // Another book's open reads nothing ahead.
      await open("p-1");
      expect(calls("read_managed_publication_file_chunk")).toHaveLength(1);
    } finally {
      delete BOOKS["e-1"];
    }
  });
});

describe("tabs", () => {
  async function openThree() {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-2");
    await open("p-3");
  }

  it("drops inactive tabs whose publication changed or went away, never the active one", async () => {
    await openThree();
    answers.reader_tab_fingerprints = () => ({ "p-1": "fp-changed", "p-2": null, "p-3": "fp-other" });
    await advance(2_000);
    expect(tabIds()).toEqual(["p-3"]);
  });

  it("renders the open page again for no check that keeps every tab", async () => {
    await openThree();
    await advance(2_000);
    const renders = pageProps.length;
    const checks = calls("reader_tab_fingerprints").length;
    await advance(6_000);
    expect(calls("reader_tab_fingerprints").length).toBeGreaterThanOrEqual(checks + 3);
    expect(tabIds()).toEqual(["p-1", "p-2", "p-3"]);
    expect(pageProps.length).toBe(renders);
  });

  it("drops an invalidated inactive tab and keeps the active one", async () => {
    await openThree();
    await act(async () => host.deliver(HOST_EVENTS.publicationInvalidated, "p-1"));
    await act(async () => host.deliver(HOST_EVENTS.publicationInvalidated, "p-3"));
    expect(tabIds()).toEqual(["p-2", "p-3"]);
  });

  it("activates a tab through the host, starting no new session for an open tab", async () => {
    await openThree();
    await click(document.querySelector('.reader-tab[data-publication-id="p-1"] [role="tab"]'));
    await settle();
    expect(calls("open_reader_window").map((call) => call.args)).toEqual([
      { publicationId: "p-1", locatorJson: null, startSession: false },
    ]);
  });

  it.each([
    ["p-2", "p-3"],
    ["p-3", "p-2"],
  ])("closing active %s (of three) activates %s and then removes the tab", async (activeId, neighbour) => {
    await openThree();
    // Opening an open tab's publication again makes it active in place.
    await open(activeId);
    expect(tabIds()).toEqual(["p-1", "p-2", "p-3"]);
    answers.open_reader_window = (args) => {
      host.deliver(HOST_EVENTS.readerOpen, openPayload(args.publicationId as string));
      return null;
    };
    await click(document.querySelector(`.reader-tab[data-publication-id="${activeId}"] .reader-tab-close`));
    await advance(400);
    expect(calls("open_reader_window").map((call) => call.args)).toEqual([
      { publicationId: neighbour, locatorJson: null, startSession: false },
    ]);
    expect(tabIds()).toEqual(["p-1", "p-2", "p-3"].filter((id) => id !== activeId));
    expect(stage()?.dataset.publicationId).toBe(neighbour);
  });

  it("closing the only tab closes the reader; a failed activation shows a toast and keeps the tab", async () => {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await open("p-2");
    answers.open_reader_window = () => Promise.reject("这本书正在修改，请稍后重试");
    const toasts: string[] = [];
    const onToast = (event: Event) => toasts.push((event as CustomEvent).detail.item.message);
    window.addEventListener(WINDOW_EVENTS.toast, onToast);
    await click(document.querySelector('.reader-tab[data-publication-id="p-2"] .reader-tab-close'));
    await settle();
    window.removeEventListener(WINDOW_EVENTS.toast, onToast);
    expect(toasts).toEqual(["这本书正在修改，请稍后重试"]);
    expect(tabIds()).toEqual(["p-1", "p-2"]);
    await click(document.querySelector('.reader-tab[data-publication-id="p-1"] .reader-tab-close'));
    await click(document.querySelector('.reader-tab[data-publication-id="p-2"] .reader-tab-close'));
    await settle();
    // p-1 was inactive: just removed. p-2 was the last one: the reader closes.
    expect(calls("plugin:window|close")).toHaveLength(1);
    expect(tabIds()).toEqual([]);
    expect(stage()).toBeNull();
  });

  it("returns to the empty state when the host closes the window", async () => {
    await mount(<ReaderWindowRoot />);
    await open("p-1");
    await act(async () => host.deliver(HOST_EVENTS.readerClosed, null));
    await settle();
    expect(tabIds()).toEqual([]);
    expect(stage()).toBeNull();
    expect(document.querySelector(".reader-opening")).toBeNull();
  });
});

describe("waiting for a book", () => {
  it("warms the pages up while no book is open, stops when one opens and starts again after it closed", async () => {
    const warm = vi.mocked(warmReaderPage);
    warm.mockClear();
    warmStops.length = 0;
    await mount(<ReaderWindowRoot />);
    await settle();
    expect(warm).toHaveBeenCalledTimes(1);
    await act(async () => host.deliver(HOST_EVENTS.readerOpen, openPayload("p-1")));
    expect(warmStops[0]).toHaveBeenCalledTimes(1);
    await advance(400);
    expect(warm).toHaveBeenCalledTimes(1);
    // What the next waiting page warms up follows the books opened.
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.recentFormats) ?? "null")).toEqual(["TXT"]);
    await act(async () => host.deliver(HOST_EVENTS.readerClosed, null));
    await settle();
    expect(warm).toHaveBeenCalledTimes(2);
  });

  it("tells the host in its save answers whether a book was refused by the section bounds", async () => {
    await mount(<ReaderWindowRoot />);
    const stop = await answerExitFlushRequests();
    const answer = async (requestId: string) => {
      await act(async () => host.deliver(HOST_EVENTS.flushRequest, { requestId }));
      await settle();
      return host.emitted.filter((e) => e.event === HOST_EVENTS.flushComplete).at(-1)?.payload;
    };
    expect(await answer("exit:page:1")).toEqual({
      refusedByBounds: false,
      requestId: "exit:page:1",
      success: true,
      window: "reader",
    });
    void new SectionLimitError("这一章太大");
    expect(await answer("exit:page:2")).toMatchObject({ refusedByBounds: true, requestId: "exit:page:2" });
    stop();
  });
});

describe("flush requests", () => {
  it("answers every flush request, with success false when a save fails", async () => {
    await mount(<ReaderWindowRoot />);
    await act(async () => host.deliver(HOST_EVENTS.flushRequest, { requestId: "r-1" }));
    await settle();
    answers.record_reading_time = () => Promise.reject("database is locked");
    await act(async () => {
      recordReadingTime("p-1", 12).catch(() => undefined);
    });
    await settle();
    await act(async () => host.deliver(HOST_EVENTS.flushRequest, { requestId: "r-2" }));
    await settle();
    const answersSent = host.emitted.filter((event) => event.event === HOST_EVENTS.flushComplete);
    expect(answersSent.map((event) => event.payload)).toEqual([
      { requestId: "r-1", success: true },
      { requestId: "r-2", success: false },
    ]);
    // Let the queued submission through so that later tests start with an empty queue.
    answers.record_reading_time = () => null;
    await advance(3_000);
  });
});
