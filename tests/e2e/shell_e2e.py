#!/usr/bin/env python3
# End-to-end tests of the web-view shell: the real executable (test build) started by WebKitWebDriver in automation
# mode, both windows driven through WebDriver. Checks the bridge, commands (synchronous, asynchronous, binary, errors),
# events across the windows, the asset scope, the sender check, the content security policy, Web Locks across the
# windows and navigation, and writes a screenshot of each window.
import argparse
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import traceback
import zlib
from urllib.parse import quote

import waits
from waits import holds_within, patient, steady, wait_for  # noqa: F401 - the suites take them from here
from webdriver import Driver, Session, WebDriverError, process_name


def tiny_png(width=4, height=3, rgba=(0x33, 0x7E, 0x69, 0xFF)):
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def asset_url(path):
    return "asset://localhost/" + quote(path, safe="")


class Harness:
    def __init__(self, session, data_root, out_dir):
        self.s = session
        self.data_root = data_root
        self.out_dir = out_dir
        self.windows = {}  # label -> handle

    def scan_windows(self, labels, seconds=30):
        """Waits until pages with each of `labels` are up with the bridge and records every window found."""
        deadline = time.time() + patient(seconds)
        found = {}
        while time.time() < deadline:
            found = {}
            for handle in self.s.handles():
                try:
                    self.s.switch_to(handle)
                    label = self.s.run("return document.readyState === 'complete' && window.__BRELM_HOST__ ? "
                                       "window.__BRELM_HOST__.windowLabel : null;")
                except WebDriverError:
                    label = None  # the page was still being replaced (or its view ended) while the script ran
                if label:
                    found[label] = handle
            if set(found) >= set(labels):
                self.windows = found
                return
            time.sleep(0.1)
        raise AssertionError("windows %r should come up with the bridge; found %r" % (labels, found))

    def find_windows(self):
        # The host starts the reader window's page once the library window has painted; the suites drive both
        # windows from the start.
        self.scan_windows(("main",))
        self.scan_windows(("main", "reader"))

    def in_window(self, label):
        handle = self.windows.get(label)
        if handle is not None:
            try:
                self.s.switch_to(handle)
                self.s.run("return 1;")
                return self.s
            except WebDriverError:
                pass  # that window's page ended (the reader closed) or was replaced: look for its new view
        self.scan_windows((label,))
        self.s.switch_to(self.windows[label])
        return self.s

    def screenshot(self, label, name):
        """Writes a screenshot of the window `label` to <out>/`name`; answers its path."""
        path = os.path.join(self.out_dir, name)
        self.in_window(label).screenshot(path)
        return path

    def invoke(self, label, command, args=None):
        # The window's page can end between in_window's look at it and the call (the reader's page is let go once
        # its book closes, and a spare one comes later): the call then never ran, and is made in the new page.
        for attempt in range(3):
            try:
                return self.in_window(label).run_async(
                    "try { return {ok: true, value: await window.__BRELM_HOST__.invoke(args[0], args[1])}; }"
                    " catch (e) { return {ok: false, error: e instanceof Error ? 'Error: ' + e.message : e}; }",
                    command, args if args is not None else {})
            except WebDriverError as error:
                if "no such window" not in str(error) or attempt == 2:
                    raise


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def test_bridge_and_secure_context(h):
    for label in ("main", "reader"):
        info = h.in_window(label).run(
            "return {label: window.__BRELM_HOST__.windowLabel, secure: window.isSecureContext,"
            " locks: !!navigator.locks, idle: typeof requestIdleCallback, href: location.href,"
            " frozen: Object.isFrozen(window.__BRELM_HOST__)};")
        check(info["label"] == label, "label of %s: %r" % (label, info))
        check(info["secure"] and info["locks"], "secure context with Web Locks in %s: %r" % (label, info))
        check(info["idle"] == "function", "requestIdleCallback in %s: %r" % (label, info))
        check(info["href"].startswith("app://localhost/"), "page address in %s: %r" % (label, info))
        check(info["frozen"], "the bridge object cannot be changed by the page")


def test_hidden_window_keeps_its_timers(h):
    # The reader window stays hidden until a publication opens; its save queues rely on timers running there.
    r = h.in_window("reader").run_async(
        "const start = performance.now(); let ticks = 0;"
        "await new Promise(done => { const tick = () => { ++ticks;"
        " if (performance.now() - start > 500) done(); else setTimeout(tick, 0); }; tick(); });"
        "return {hidden: document.visibilityState === 'hidden', ticks};")
    print("   hidden-window timer ticks in 500 ms: %d" % r["ticks"])
    check(r["hidden"], "the reader window starts hidden: %r" % r)
    check(r["ticks"] >= 40, "timers in the hidden window are not throttled: %r" % r)


def test_sync_and_async_commands(h):
    for label in ("main", "reader"):
        r = h.invoke(label, "e2e_echo", {"n": 1, "text": "書 ü"})
        check(r["ok"] and r["value"].get("echo") == {"n": 1, "text": "書 ü"} and r["value"]["window"] == label,
              "synchronous answer in %s: %r" % (label, r))
        r = h.invoke(label, "e2e_delayed_echo", {"n": 2})
        check(r["ok"] and r["value"] == {"echo": {"n": 2}, "window": label, "async": True},
              "asynchronous answer in %s: %r" % (label, r))


def test_binary_error_and_unknown_answers(h):
    r = h.in_window("main").run_async(
        "const b = await window.__BRELM_HOST__.invoke('e2e_binary');"
        "const a = new Uint8Array(b); return {binary: b instanceof ArrayBuffer, n: a.length, last: a[255]};")
    check(r == {"binary": True, "n": 256, "last": 255}, "binary answer: %r" % r)
    r = h.invoke("main", "e2e_fail")
    check(not r["ok"] and r["error"] == {"errorKey": "E2E_FAILURE", "message": "failed on purpose"},
          "error answer: %r" % r)
    r = h.invoke("reader", "no_such_command")
    check(not r["ok"] and isinstance(r["error"], str) and "no_such_command" in r["error"], "unknown: %r" % r)


# The app's trace file in this suite (set by main): large answers note there how they reached the page.
TRACE = {"path": None}


def trace_lines(command):
    try:
        with open(TRACE["path"], encoding="utf-8") as f:
            return [line.split(" ", 1)[1].strip() for line in f if (" ipc %s " % command) in line]
    except (OSError, TypeError):
        return []


def test_large_answers_arrive_whole(h):
    # Over a mebibyte of JSON reaches the page in one call into its bridge; a body that is not valid UTF-8 keeps the
    # response stream, which decodes it as before (the bad byte becomes U+FFFD).
    read = ("const v = await window.__BRELM_HOST__.invoke('e2e_large_answer', args[0]);"
            "return {n: v.length, first: v[0], last: v[v.length - 1], mid: v[54321],"
            " whole: v.every((t, i) => t === '\u66f8 \u00fc-' + i || (i === 0 && t === '\ufffd\u66f8 \u00fc-0'))};")
    for label in ("main", "reader"):
        before = len(trace_lines("e2e_large_answer"))
        r = h.in_window(label).run_async(read, {"count": 100000}, timeout=60)
        check(r == {"n": 100000, "first": "書 ü-0", "last": "書 ü-99999", "mid": "書 ü-54321", "whole": True},
              "a large answer in %s: %r" % (label, {k: r[k] for k in r if k != "whole"} if r else r))
        steps = trace_lines("e2e_large_answer")[before:]
        check(any(s.startswith("ipc e2e_large_answer delivered by script") for s in steps),
              "the large answer went by script in %s: %r" % (label, steps))
    before = len(trace_lines("e2e_large_answer"))
    r = h.in_window("main").run_async(read, {"count": 100000, "invalid": True}, timeout=60)
    check(r["n"] == 100000 and r["first"] == "\ufffd書 ü-0" and r["whole"], "a large answer not in UTF-8: %r" % r["first"])
    steps = trace_lines("e2e_large_answer")[before:]
    check(any(s.startswith("ipc e2e_large_answer finished") for s in steps)
          and not any("delivered" in s for s in steps), "the answer not in UTF-8 kept the stream: %r" % steps)


def test_large_text_answers_arrive_whole(h):
    # A large text answer (a stored document) goes to the page in one call into its bridge and reaches it as exactly
    # the host's text, not parsed; a small one comes on the response stream.
    read = ("const v = await window.__BRELM_HOST__.invoke('e2e_large_text', args[0]);"
            "const lines = v.split('\\n');"
            "return {type: typeof v, n: lines.length, last: lines[lines.length - 2], end: lines[lines.length - 1],"
            " whole: lines.slice(0, -1).every((t, i) => t === '\u66f8 \u00fc-' + i)};")
    for label in ("main", "reader"):
        before = len(trace_lines("e2e_large_text"))
        r = h.in_window(label).run_async(read, {"count": 200000}, timeout=60)
        check(r == {"type": "string", "n": 200001, "last": "\u66f8 \u00fc-199999", "end": "", "whole": True},
              "a large text answer in %s: %r" % (label, r))
        steps = trace_lines("e2e_large_text")[before:]
        check(any(s.startswith("ipc e2e_large_text delivered by script") for s in steps),
              "the large text answer went by script in %s: %r" % (label, steps))
    r = h.in_window("main").run_async(read, {"count": 3}, timeout=60)
    check(r == {"type": "string", "n": 4, "last": "\u66f8 \u00fc-2", "end": "", "whole": True}, "a small text: %r" % r)


def test_events_reach_both_windows(h):
    for label in ("main", "reader"):
        h.in_window(label).run(
            "window.__e2eGot = [];"
            "window.__e2eOff = window.__BRELM_HOST__.listen('e2e-ping', m => window.__e2eGot.push(m));"
            "window.__BRELM_HOST__.listen('e2e-page', m => window.__e2eGot.push(m));")
    check(h.invoke("main", "e2e_broadcast", {"event": "e2e-ping", "payload": {"from": "host", "n": 1}})["ok"],
          "host broadcast")
    check(h.invoke("reader", "plugin:event|emit", {"event": "e2e-page", "payload": {"from": "reader"}})["ok"],
          "page emit")
    expected = [{"event": "e2e-ping", "payload": {"from": "host", "n": 1}},
                {"event": "e2e-page", "payload": {"from": "reader"}}]
    for label in ("main", "reader"):
        got = lambda: h.in_window(label).run("return window.__e2eGot;")  # noqa: E731
        wait_for(lambda: len(got()) >= 2, 5)
        check(sorted(got(), key=str) == sorted(expected, key=str), "events in %s: %r" % (label, got()))
    # An unlistened handler hears nothing more: once an event broadcast after it has arrived (the window still
    # listens to that one), the one before it would have too.
    h.in_window("main").run("window.__e2eOff(); window.__e2eGot = [];")
    h.invoke("main", "e2e_broadcast", {"event": "e2e-ping", "payload": 2})
    h.invoke("main", "e2e_broadcast", {"event": "e2e-page", "payload": "after"})
    check(wait_for(lambda: h.in_window("main").run("return window.__e2eGot;"), 5), "the later event arrives")
    check(h.in_window("main").run("return window.__e2eGot;") == [{"event": "e2e-page", "payload": "after"}],
          "unlisten stops delivery: %r" % h.in_window("main").run("return window.__e2eGot;"))


def test_asset_scope(h):
    root = h.data_root
    cover = os.path.join(root, "library", "ab", ".comic-page-cache", "cover.png")
    fetch = ("const out = {}; for (const [k, u] of Object.entries(args[0])) {"
             " try { const r = await fetch(u); out[k] = r.ok ? (await r.arrayBuffer()).byteLength : -r.status; }"
             " catch (e) { out[k] = 'refused'; } } return out;")
    urls = {
        "cover": asset_url(cover),
        "database": asset_url(os.path.join(root, "reader.sqlite3")),
        "dotdot": asset_url(os.path.join(root, "library", "..", "reader.sqlite3")),
        "encoded_dotdot": "asset://localhost/" + quote(os.path.join(root, "library"), safe="") + "%2F%2e%2e%2Freader.sqlite3",
        "staging": asset_url(os.path.join(root, "online-import-staging", "x.png")),
        "missing": asset_url(os.path.join(root, "library", "none.png")),
    }
    got = h.in_window("reader").run_async(fetch, urls)
    check(got["cover"] == len(tiny_png()), "in-scope asset (in a dot folder) is served: %r" % got)
    for key in ("database", "dotdot", "encoded_dotdot", "staging"):
        check(got[key] in (-403, "refused"), "%s must be refused: %r" % (key, got))
    check(got["missing"] in (-404, "refused"), "missing file: %r" % got)
    size = h.in_window("main").run_async(
        "const img = new Image(); img.src = args[0]; await img.decode(); return [img.naturalWidth, img.naturalHeight];",
        urls["cover"])
    check(size == [4, 3], "asset image loads in the page: %r" % size)
    # A picture asked for in a box comes reduced to cover it; one not larger than the box, as it is; the scope holds.
    large = asset_url(os.path.join(root, "library", "ab", "large-cover.png"))
    sizes = h.in_window("main").run_async(
        "const out = {}; for (const [k, u] of Object.entries(args[0])) {"
        " const img = new Image(); img.src = u;"
        " try { await img.decode(); out[k] = [img.naturalWidth, img.naturalHeight]; } catch (e) { out[k] = 'failed'; } }"
        " return out;",
        {"boxed": large + "?box=154x216", "boxed_2x": large + "?box=308x432", "whole": large,
         "small": urls["cover"] + "?box=154x216", "odd_query": large + "?box=0x0"})
    check(sizes == {"boxed": [154, 216], "boxed_2x": [309, 432], "whole": [600, 840], "small": [4, 3],
                    "odd_query": [600, 840]}, "pictures in a box: %r" % sizes)
    got = h.in_window("reader").run_async(fetch, {"database": urls["database"] + "?box=154x216"})
    check(got["database"] in (-403, "refused"), "a box does not widen the scope: %r" % got)


def test_other_origin_is_refused(h):
    before = h.invoke("main", "e2e_call_count")["value"]
    s = h.in_window("main")
    s.run("window.__e2eFrameLoaded = false; const f = document.createElement('iframe'); f.id = 'e2e-frame';"
          "f.onload = () => { window.__e2eFrameLoaded = true; };"
          "f.src = 'data:text/html,<p>other origin</p>'; document.body.appendChild(f);")
    check(wait_for(lambda: s.run("return window.__e2eFrameLoaded;"), 5), "the data: frame loads")
    s.frame(s.find("#e2e-frame"))
    try:
        origin = s.run("return String(window.origin);")
        r = s.run_async(
            "try { const r = await fetch('ipc://localhost/e2e_echo', {method: 'POST', body: '{}'});"
            " return 'status ' + r.status; } catch (e) { return 'refused'; }")
    finally:
        s.frame(None)
    s.run("document.getElementById('e2e-frame').remove();")
    after = h.invoke("main", "e2e_call_count")["value"]
    check(origin == "null", "the data: frame has an opaque origin: %r" % origin)
    check(r in ("refused", "status 403"), "command from another origin: %r" % r)
    check(after == before, "the refused call never reached a handler (%r -> %r)" % (before, after))


def test_only_the_top_frame_bridge_may_call(h):
    # Same origin, but without the top frame's bridge: a srcdoc frame, an about:blank frame and a blob: worker all
    # send app://localhost as their origin, and none may reach a command.
    before = h.invoke("main", "e2e_call_count")["value"]
    r = h.in_window("main").run_async(
        "const call = \"try { const r = await fetch('ipc://localhost/e2e_echo', {method: 'POST', body: '{}'});\""
        "  + \" return 'status ' + r.status; } catch (e) { return 'refused'; }\";"
        "const out = {};"
        "for (const [name, setup] of [['srcdoc', f => { f.srcdoc = '<p>child</p>'; }], ['blank', f => {}]]) {"
        "  const f = document.createElement('iframe'); setup(f); document.body.appendChild(f);"
        "  await new Promise(r => setTimeout(r, 300));"
        "  const w = f.contentWindow;"
        "  out[name + 'Bridge'] = w.__BRELM_HOST__ === undefined;"
        "  out[name] = await w.fetch('ipc://localhost/e2e_echo', {method: 'POST', body: '{}'})"
        "    .then(r => 'status ' + r.status, () => 'refused');"
        "  f.remove();"
        "}"
        "const src = 'self.onmessage = async () => { postMessage(await (async () => {' + call + '})()); };';"
        "const worker = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'})));"
        "out.worker = await new Promise(r => { worker.onmessage = e => r(e.data); worker.onerror = () => r('refused');"
        "  worker.postMessage(0); });"
        "worker.terminate();"
        "return out;")
    after = h.invoke("main", "e2e_call_count")["value"]
    for name in ("srcdoc", "blank", "worker"):
        check(r.get(name) in ("refused", "status 403"), "a %s call is refused: %r" % (name, r))
    check(r.get("srcdocBridge") and r.get("blankBridge"), "child frames get no bridge: %r" % r)
    check(after == before, "no refused call reached a handler (%r -> %r)" % (before, after))


def test_policy_admits_inline_style_but_no_inline_script(h):
    r = h.in_window("reader").run_async(
        "const st = document.createElement('style'); st.textContent = '#e2e-probe { color: rgb(1, 2, 3); }';"
        "document.head.appendChild(st);"
        "const p = document.createElement('p'); p.id = 'e2e-probe'; p.setAttribute('style', 'margin-left: 7px');"
        "document.body.appendChild(p);"
        "const sc = document.createElement('script'); sc.textContent = 'window.__e2eInline = 1;';"
        "document.body.appendChild(sc);"
        "let evalRefused = false; try { (0, eval)('1'); } catch (e) { evalRefused = true; }"
        "await new Promise(r => setTimeout(r, 100));"
        "const cs = getComputedStyle(p);"
        "return {color: cs.color, margin: cs.marginLeft, inline: window.__e2eInline === 1, evalRefused};")
    check(r == {"color": "rgb(1, 2, 3)", "margin": "7px", "inline": False, "evalRefused": True},
          "inline style applies, inline script and eval do not: %r" % r)


def test_policy_header_nonce_and_webassembly(h):
    r = h.in_window("main").run_async(
        "const get = async () => { const res = await fetch('/index.html');"
        " return {csp: res.headers.get('Content-Security-Policy'), text: await res.text()}; };"
        "const a = await get(), b = await get();"
        "const nonce = t => (t.match(/nonce=\"([^\"]*)\"/) || [null, null])[1];"
        "let wasm = 'compiled';"
        "try { await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])); }"
        " catch (e) { wasm = String(e); }"
        "return {csp: a.csp, nonces: [nonce(a.text), nonce(b.text)], wasm};")
    csp = r["csp"] or ""
    check("style-src 'self' 'unsafe-inline';" in csp, "style-src keeps 'unsafe-inline' without a nonce: %r" % csp)
    check("script-src 'self' 'wasm-unsafe-eval'" in csp, "script-src admits WebAssembly: %r" % csp)
    check(r["wasm"] == "compiled", "WebAssembly compiles on the page: %r" % r["wasm"])
    a, b = r["nonces"]
    if a is not None:
        check(a != b and "__BRELM" not in a, "every page response gets a fresh nonce: %r" % r["nonces"])


def test_web_locks_are_exclusive_across_windows(h):
    held = h.in_window("main").run_async(
        "return await new Promise(ok => navigator.locks.request('e2e-lock', () => { ok(true);"
        " return new Promise(r => { window.__e2eRelease = r; }); }));")
    check(held, "main holds the lock")
    probe = "return await navigator.locks.request('e2e-lock', {ifAvailable: true}, lock => lock !== null);"
    check(h.in_window("reader").run_async(probe) is False, "reader cannot take the lock main holds")
    h.in_window("main").run("window.__e2eRelease();")
    check(wait_for(lambda: not h.in_window("main").run_async(
        "return (await navigator.locks.query()).held.some(l => l.name === 'e2e-lock');"), 3),
        "main's release of the lock is done")
    check(h.in_window("reader").run_async(probe) is True, "reader takes the lock once main releases it")


def test_navigation_and_new_windows_are_refused(h):
    s = h.in_window("reader")
    r = s.run("const w = window.open('app://localhost/index.html'); location.href = 'file:///etc/hostname';"
              "return w === null;")
    # What is checked is that nothing happens: a refused navigation leaves the page no trace to wait for, so the
    # view is given the time a navigation to a file takes to begin.
    time.sleep(0.5)
    href = s.run("return location.href;")
    check(r and href.startswith("app://localhost/"), "window.open gives null, the view stays on the app: %r" % href)
    check(len(h.s.handles()) == 2, "no new window appeared")


def test_builtin_operations(h):
    r = h.invoke("main", "plugin:window|hide")
    check(not r["ok"] and "not allowed" in r["error"], "hide is not granted to pages: %r" % r)
    r = h.invoke("reader", "plugin:window|set_title", {"title": "x"})
    check(not r["ok"], "set_title is not granted to pages: %r" % r)
    check(h.invoke("main", "plugin:app|version") == {"ok": True, "value": "0.9.3"}, "version")
    check(h.invoke("main", "plugin:app|name")["value"] == "Brelm Reader", "name")
    for label in ("main", "reader"):
        check(h.invoke(label, "plugin:window|show")["ok"], "show " + label)
    check(h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"] is True, "reader visible")
    check(h.invoke("reader", "plugin:window|title")["value"] == "Brelm Reader 阅读", "reader title")
    check(h.invoke("main", "plugin:window|set_position", {"x": 0, "y": 0})["ok"], "set_position")
    check(h.invoke("main", "plugin:window|maximize")["ok"], "maximize")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_maximized")["value"] is True), "main maximized")
    check(h.invoke("main", "plugin:window|toggle_maximize")["ok"], "toggle_maximize")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_maximized")["value"] is False), "main restored")
    check(h.invoke("reader", "plugin:window|set_size", {"width": 1000, "height": 700})["ok"], "set_size")
    inner = lambda: h.invoke("reader", "plugin:window|inner_size")["value"]  # noqa: E731
    check(wait_for(lambda: inner() == {"width": 1000, "height": 700}, 3),
          "the reader window took its new size: %r" % inner())
    # Below its minimum the window does not shrink.
    h.invoke("reader", "plugin:window|set_size", {"width": 500, "height": 400})
    # The window goes as far down as its minimum, or stays as it is: the size once it has stopped changing.
    holds_within(lambda: inner() != {"width": 1000, "height": 700}, 2.0)
    size = steady(inner)
    check(size["width"] >= 900 and size["height"] >= 640, "the reader window keeps its minimum size: %r" % size)


def test_close_requests(h):
    # Without a close handler a close hides the window (the process goes on while another window is visible).
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close reader")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"] is False),
          "closed reader is hidden")
    # Closing the reader window keeps its page loaded (or replaces it by a fresh one); the seam makes sure it runs.
    check(h.invoke("main", "e2e_start_page", {"label": "reader"})["ok"], "start the reader page again")
    check(h.invoke("main", "plugin:window|show", {"label": "reader"})["ok"], "show reader again")
    # A handler that prevents the close keeps the window up and runs on the GTK thread.
    h.in_window("reader").run("window.__e2eClose = [];"
                              "window.__BRELM_HOST__.listen('e2e-close-requested', m => window.__e2eClose.push(m.payload));")
    check(h.invoke("reader", "e2e_guard_close")["ok"], "guard the reader's close")
    check(h.invoke("reader", "plugin:window|close")["ok"], "close guarded reader")
    check(wait_for(lambda: h.in_window("reader").run("return window.__e2eClose;") == ["reader"]), "handler ran")
    check(h.invoke("main", "plugin:window|is_visible", {"label": "reader"})["value"] is True, "prevented close")


def click_title_button(h, label):
    return h.in_window("main").run(
        "const b = document.querySelector('.library-titlebar button[aria-label=\"' + arguments[0] + '\"]');"
        "if (!b) return false; b.click(); return true;", label)


def test_library_title_bar(h):
    check(h.invoke("main", "plugin:window|show")["ok"], "show main")
    check(wait_for(lambda: h.in_window("main").run("return !!document.querySelector('.library-titlebar');"), 10),
          "the library window draws its own title bar")
    check(click_title_button(h, "最大化"), "maximize button")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_maximized")["value"] is True), "maximized by the button")
    check(wait_for(lambda: click_title_button(h, "还原")), "the button turns into restore")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_maximized")["value"] is False), "restored by the button")
    check(wait_for(lambda: click_title_button(h, "最小化")), "minimize button")
    check(wait_for(lambda: h.invoke("main", "plugin:window|is_minimized")["value"] is True), "minimized by the button")
    check(h.invoke("main", "plugin:window|show")["ok"], "show main again")


def test_script_dialogs_answered_by_the_stand_in(h):
    answers = h.in_window("main").run(
        "const asked = []; asked.push(window.confirm('remove?')); asked.push(window.prompt('name?', 'default'));"
        "window.alert('done'); asked.push('after alert'); return asked;")
    check(answers == [False, "typed", "after alert"], "confirm, prompt and alert answered natively: %r" % answers)


def test_sync_changes_reload_the_library(h):
    h.in_window("main").run("window.__e2eDataChanged = 0;"
                            "window.addEventListener('reader-data-changed', () => window.__e2eDataChanged++);")
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")
    check(wait_for(lambda: h.in_window("main").run("return window.__e2eDataChanged;") == 1),
          "the library window hears the sync change and tells its pages")


def test_reader_opacity_and_monitor(h):
    r = h.invoke("reader", "set_reader_window_opacity", {"percent": 50})
    check(not r["ok"] and r["error"] == "无法调整窗口透明度", "no compositor runs under Xvfb: %r" % r)
    check(h.invoke("reader", "set_reader_window_opacity", {"percent": 100})["ok"], "fully opaque always works")
    monitor = h.invoke("reader", "plugin:window|current_monitor")["value"]
    check(monitor and monitor["scaleFactor"] >= 1 and monitor["workArea"]["size"]["width"] > 0,
          "the monitor and its work area: %r" % monitor)


def test_screenshots(h):
    from screen_steps import settle  # screen_steps reads this suite's helpers: imported once they are loaded
    for label in ("main", "reader"):
        h.invoke(label, "plugin:window|show")
    for label in ("main", "reader"):
        check(wait_for(lambda: h.invoke(label, "plugin:window|is_visible")["value"] is True, 5),
              "the %s window shows" % label)
        settle(h, label)
    for label in ("main", "reader"):
        path = os.path.join(h.out_dir, "screenshot-%s.png" % label)
        size = h.in_window(label).screenshot(path)
        check(size > 1000, "screenshot of %s written (%d bytes)" % (label, size))
        print("   screenshot: %s" % path)


TESTS = [
    test_bridge_and_secure_context,
    test_hidden_window_keeps_its_timers,
    test_sync_and_async_commands,
    test_binary_error_and_unknown_answers,
    test_large_answers_arrive_whole,
    test_large_text_answers_arrive_whole,
    test_events_reach_both_windows,
    test_asset_scope,
    test_other_origin_is_refused,
    test_only_the_top_frame_bridge_may_call,
    test_policy_admits_inline_style_but_no_inline_script,
    test_policy_header_nonce_and_webassembly,
    test_web_locks_are_exclusive_across_windows,
    test_builtin_operations,
    test_navigation_and_new_windows_are_refused,
    test_close_requests,
    test_library_title_bar,
    test_script_dialogs_answered_by_the_stand_in,
    test_sync_changes_reload_the_library,
    test_reader_opacity_and_monitor,
    test_screenshots,
]


def suite_args(*extra):
    """The suite's command line: --binary (the test build's executable) and --out (screenshots and logs, made here);
    `extra` adds (flag, help) options."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True)
    for flag, help_text in extra:
        ap.add_argument(flag, help=help_text)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    return args


def app_session(driver, binary):
    """A WebDriver session that starts the app at `binary` in automation mode."""
    return Session(driver, {"webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": ["--automation"]}})


def reload_page(h, label, seconds=20):
    """Loads the window's page again; whether the new page answers within `seconds`. The page before keeps a mark,
    so that only the one loaded again counts."""
    h.in_window(label).run("window.__beforeReload = true; location.reload();")

    def loaded():
        try:
            return h.in_window(label).run("return !window.__beforeReload && document.readyState === 'complete';")
        except WebDriverError:
            return False  # the page is between the two
    return wait_for(loaded, seconds)


def click_text(window, selector, text, exact=False):
    """Clicks the first element matching `selector` whose text holds `text` (is `text`, trimmed, when `exact`);
    answers whether there was one."""
    return window.run("const b = [...document.querySelectorAll(arguments[0])].find(e => arguments[2]"
                      " ? e.textContent.trim() === arguments[1] : e.textContent.includes(arguments[1]));"
                      " if (b) b.click(); return !!b;", selector, text, exact)


def open_by_click(window, button, opened, shows, opens, opens_within=5):
    """Waits for the control `button`, clicks it and waits for `opened`, checking each step with its message."""
    found = lambda css: window.run("return !!document.querySelector(arguments[0]);", css)  # noqa: E731
    check(wait_for(lambda: found(button), 20), shows)
    window.run("document.querySelector(arguments[0]).click();", button)
    check(wait_for(lambda: found(opened), opens_within), opens)


# Sets a control's value as typing or choosing would, then answers, after the page has rendered, whether the control
# still holds it: a controlled field takes a value only through its page's handler, and a form rendered anew (its
# options arrived, its panel mounted again) shows what its page holds, not what was typed into the control before.
SET_VALUE = """
const [selector, value] = args;
const el = document.querySelector(selector);
if (!el) return false;
if (el.value !== value) {
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await new Promise((r) => setTimeout(r, 0));
const now = document.querySelector(selector);
return !!now && now.value === value;
"""


def takes_value(window, selector, value):
    """Sets the control's value as typing would and answers whether the page, once rendered, holds it."""
    return window.run_async(SET_VALUE, selector, value)


def set_value(window, selector, value, seconds=10):
    """Gives the form control matching `selector` the value `value` as typing or choosing would, so that the page's
    own handlers see the change, and checks that the page took it (the value is set again until it holds)."""
    check(wait_for(lambda: takes_value(window, selector, value), seconds),
          "the page takes %r in %s: it holds %r" % (
              value, selector, window.run("const e = document.querySelector(arguments[0]); return e && e.value;",
                                          selector)))


def show_page(h, name):
    """Prints what each window showed when the step `name` failed, and keeps a screenshot of each: the failure's
    message says what was missing, this says what was there instead."""
    for label in ("main", "reader"):
        try:
            window = h.in_window(label)
            seen = window.run("return {url: location.href, visible: document.visibilityState,"
                              " focus: document.activeElement ? document.activeElement.tagName + '.' +"
                              " document.activeElement.className : null,"
                              " text: (document.body ? document.body.innerText : '').replace(/\\s+/g, ' ').slice(0, 600)};")
            shot = h.screenshot(label, "failure-%s-%s.png" % (name, label))
            print("   the %s window showed (%s, %s, focus %s): %s\n   screenshot: %s"
                  % (label, seen["url"], seen["visible"], seen["focus"], seen["text"], shot))
        except Exception as e:  # noqa: BLE001 - a window that cannot be read says so and the rest goes on
            print("   the %s window could not be read: %s" % (label, e))


def make_data_root(home):
    root = os.path.join(home, "share", "Brelm-Reader")
    # reader.sqlite3 itself is made by the app's start-up, which migrates it before the windows are shown.
    for rel, data in [("library/ab/.comic-page-cache/cover.png", tiny_png()), ("online-import-staging/x.png", tiny_png()),
                      ("library/ab/large-cover.png", tiny_png(600, 840))]:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def pids_on_home(home, is_ours):
    """The processes whose executable passes `is_ours` and whose environment names the data root under `home`."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if not is_ours(os.path.realpath("/proc/%s/exe" % pid)):
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("XDG_DATA_HOME=" + os.path.join(home, "share")).encode() in f.read().split(b"\0"):
                    pids.append(int(pid))
        except OSError:
            continue
    return pids


def web_processes_of(home):
    """The WebKit web processes started for a run whose HOME is `home`."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        if not process_name(int(pid)).startswith("WebKitWebProces"):
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("HOME=%s" % home).encode() in f.read().split(b"\0"):
                    pids.append(int(pid))
        except OSError:
            continue
    return pids


def end_web_processes(home):
    """Waits for the WebKit helpers (web and network processes) of an app on `home` to end once the app has, as the
    host's watchdog makes them, and kills any left after 10 s: one still running writes its storage into `home`
    after the suite removed it."""
    def left():
        return pids_on_home(home, lambda exe: "/webkit2gtk-" in exe)
    if not wait_for(lambda: not left(), 10):
        for pid in left():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


def run_suite(tests, binary, out, home, env, data_root, log_name, before_cleanup=None):
    """Starts the app through WebKitWebDriver, runs every test against both windows, prints the count and removes
    `home`. A failing test does not stop the others; a session that cannot be set up fails them all."""
    log = open(os.path.join(out, log_name), "wb")
    driver = session = None
    passed = failed = 0
    try:
        driver = Driver(env=env, log=log)
        session = app_session(driver, binary)
        h = Harness(session, data_root, out)
        h.binary, h.env, h.home = os.path.abspath(binary), env, home
        h.find_windows()
        for test in tests:
            # Each test's time is printed with it, to find the slow steps of a suite.
            started = time.time()
            waits.CURRENT["test"] = test.__name__
            try:
                test(h)
                passed += 1
                print("PASS %s (%.1f s)" % (test.__name__, time.time() - started))
            except Exception as e:  # noqa: BLE001 - one failing test must not hide the others
                failed += 1
                print("FAIL %s (%.1f s): %s" % (test.__name__, time.time() - started, e))
                traceback.print_exc(limit=2)
                show_page(h, test.__name__)
    except Exception as e:  # the session could not be set up: every test counts as failed
        print("FAIL setting up the session: %s (see %s)" % (e, log.name))
        failed = max(failed, len(tests) - passed)
    finally:
        if session:
            session.quit()
        if driver:
            driver.close()
        log.close()
        if before_cleanup:
            before_cleanup()
        end_web_processes(home)
        shutil.rmtree(home, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed == len(tests) else 1


def main():
    args = suite_args()
    home = tempfile.mkdtemp(prefix="brelm-e2e-")
    TRACE["path"] = os.path.join(home, "trace.txt")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), BRELM_TEST_STARTUP_TRACE=TRACE["path"],
               BRELM_TEST_SCRIPT_DIALOG_ANSWER=json.dumps({"confirm": False, "prompt": "typed"}))
    return run_suite(TESTS, args.binary, args.out, home, env, make_data_root(home), "driver.log")


if __name__ == "__main__":
    sys.exit(main())
