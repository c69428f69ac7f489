#!/usr/bin/python3
# Runs the engine's browser tests (or its benchmarks) in WebKitGTK, the web view the app ships with: loads the
# bundled test page in a real window, relays what the page reports through the "narvok" script message handler,
# takes screenshots when the page asks, and exits 0 only when every test passed.
#
# Messages from the page: {"type": "log", "text"}, {"type": "result", "name", "ok", "error"?, "ms"},
# {"type": "screenshot", "name"} (answered by calling window.__narvokScreenshotDone(name, ok)) and
# {"type": "done", "passed", "failed"}.
import argparse
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, help="the bundled page (index.html)")
    parser.add_argument("--mode", default="test", choices=["test", "bench"])
    parser.add_argument("--out", required=True, help="folder for screenshots and the log")
    parser.add_argument("--timeout", type=int, default=300, help="seconds before the run counts as failed")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=860)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    state = {"status": 1, "passed": 0, "failed": 0, "done": False}
    log = open(os.path.join(args.out, f"webkit-{args.mode}.log"), "w", encoding="utf-8")

    def say(text: str) -> None:
        print(text, flush=True)
        log.write(text + "\n")

    manager = WebKit2.UserContentManager()
    manager.register_script_message_handler("narvok")
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    settings = view.get_settings()
    settings.set_allow_file_access_from_file_urls(True)
    settings.set_enable_developer_extras(True)
    settings.set_enable_write_console_messages_to_stdout(True)
    settings.set_hardware_acceleration_policy(getattr(WebKit2.HardwareAccelerationPolicy, os.environ.get("NARVOK_WEBKIT_GPU", "NEVER")))
    window = Gtk.Window()
    window.set_default_size(args.width, args.height)
    window.add(view)
    window.show_all()

    def finish(status: int) -> None:
        state["status"] = status
        Gtk.main_quit()

    def snapshot_done(source, result, name):
        ok = True
        try:
            surface = view.get_snapshot_finish(result)
            surface.write_to_png(os.path.join(args.out, f"{name}.png"))
            say(f"screenshot {name}.png")
        except GLib.Error as error:
            ok = False
            say(f"screenshot {name} failed: {error.message}")
        view.evaluate_javascript(
            f"window.__narvokScreenshotDone({json.dumps(name)}, {json.dumps(ok)})", -1, None, None, None, None, None
        )

    def on_message(_manager, result):
        # WebKit2GTK 4.1 hands over a JavascriptResult; newer APIs pass the JSCValue itself.
        value = result.get_js_value() if hasattr(result, "get_js_value") else result
        try:
            handle(json.loads(value.to_json(0)))
        except Exception as error:  # a broken message must end the run, not hang it
            say(f"runner error: {error!r}")
            finish(1)

    def handle(message):
        kind = message.get("type")
        if kind == "log":
            say(message.get("text", ""))
        elif kind == "result":
            mark = "ok  " if message.get("ok") else "FAIL"
            say(f"{mark} {message.get('name')} ({message.get('ms', 0):.0f} ms)")
            if not message.get("ok"):
                say("     " + str(message.get("error", "")).replace("\n", "\n     "))
        elif kind == "screenshot":
            view.get_snapshot(
                WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, snapshot_done, message["name"]
            )
        elif kind == "done":
            state["passed"], state["failed"], state["done"] = message["passed"], message["failed"], True
            finish(0 if message["failed"] == 0 else 1)

    manager.connect("script-message-received::narvok", on_message)

    def on_load_failed(_view, _event, uri, error):
        say(f"could not load {uri}: {error.message}")
        finish(1)
        return True

    view.connect("load-failed", on_load_failed)

    def on_crash(_view):
        say("the web process crashed")
        finish(1)
        return True

    view.connect("web-process-terminated", lambda v, _reason: on_crash(v))

    def on_timeout():
        say(f"timed out after {args.timeout} s")
        finish(1)
        return False

    GLib.timeout_add_seconds(args.timeout, on_timeout)
    uri = GLib.filename_to_uri(os.path.abspath(args.page), None) + f"?mode={args.mode}"
    view.load_uri(uri)
    Gtk.main()
    if state["done"]:
        say(f"{state['passed']} passed, {state['failed']} failed")
    log.close()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
