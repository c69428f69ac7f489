# The EPUB page's own trace of its first display, for the reader-open bench (READER_BENCH_DISPLAY_TRACE=1): the
# page records each step from the start of its render to the first chapter laid out (web/src/reader/epub/
# epubDisplayTrace.ts) once local storage holds the flag, and this module sets the flag, reads the record back
# with the first-content mark and prints, per step, how long it held the page's thread and when it ended, in ms
# after the render began.
import os
import statistics

FLAG = "brelm-reader:epub-display-trace"
SET_FLAG = ("localStorage.setItem('%s', '1'); localStorage.setItem('%s-force', arguments[0]); return true;"
            % (FLAG, FLAG))

# The record and the first-content mark, both on the reader page's clock.
READ = """
const trace = window.__brelmEpubDisplayTrace;
if (!trace) return null;
const ready = performance.getEntriesByName('brelm-reader-content-ready');
const probe = window.__brelmHoldProbe;
const gaps = probe ? probe.gaps.map(([at, ms]) => [at - performance.timeOrigin, ms]) : [];
return {began: trace.began, steps: trace.steps, ready: ready.length ? ready[ready.length - 1].startTime : null,
        gaps: gaps.filter(([at]) => at >= trace.began - 50)};
"""


def wanted():
    return os.environ.get("READER_BENCH_DISPLAY_TRACE") == "1"


def ask(h):
    """Sets the flag in the library window (the windows share their storage) before an open."""
    if wanted():
        h.in_window("main").run(SET_FLAG, os.environ.get("READER_BENCH_FORCE_LAYOUT", "0"))


def read(h):
    """The open's steps summed by name: {name: {calls, held, end}} in ms after the render began, with the first
    content as "first content"; None without a record."""
    if not wanted():
        return None
    record = h.in_window("reader").run(READ)
    if not record:
        return None
    began, steps = record["began"], {}
    for name, start, held, settled in record["steps"]:
        step = steps.setdefault(name, {"calls": 0, "held": 0.0, "first": start - began, "end": 0.0})
        step["calls"] += 1
        step["held"] += held - start
        step["end"] = max(step["end"], settled - began)
    if record["ready"] is not None:
        steps["first content"] = {"calls": 1, "held": 0.0, "first": record["ready"] - began,
                                  "end": record["ready"] - began}
    # Every call and every hold of the page's thread the first-screen probe saw, for a look at one open.
    steps["(calls)"] = [(name, round(start - began, 1), round(held - start, 1), round(settled - began, 1))
                        for name, start, held, settled in record["steps"]]
    steps["(held)"] = [(round(at - began, 1), round(ms, 1)) for at, ms in record["gaps"]]
    return steps


def report(results, key="coldDisplay"):
    """Prints the medians of each step over the opens that traced it, in the order the steps first began."""
    traced = [r[key] for r in results if r.get(key)]
    if not traced:
        return
    names = sorted({n for t in traced for n in t if not n.startswith("(")}, key=lambda n: statistics.median(
        t[n]["first"] for t in traced if n in t))
    print("  the first display's steps (the page's trace, medians of %d opens; ms after the render began):"
          % len(traced))
    print("    %-44s %6s %9s %9s %9s" % ("step", "calls", "held", "began", "ended"))
    for name in names:
        seen = [t[name] for t in traced if name in t]
        med = lambda k: statistics.median(s[k] for s in seen)  # noqa: E731
        print("    %-44s %6.0f %9.1f %9.1f %9.1f" % (name, med("calls"), med("held"), med("first"), med("end")))
