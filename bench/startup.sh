#!/usr/bin/env bash
# Start-up time of the app: starts the built test executable RUNS times (default 5) on a private Xvfb display, each
# time with an empty HOME and XDG folders, reads its start-up trace (BRELM_TEST_STARTUP_TRACE) and prints the median
# time since process start of each step, and the time to the library page's first paint beside the aim (0.7 s with
# an empty library). BOOKS=<n> seeds every run's data root with n publications first (needs bench_seed_library,
# built with -DBRELM_BUILD_BENCH=ON); the aim is then 1.2 s for 10,000 books. BUILD_DIR (default build-test) names
# the build; the app and its helpers run on the cores CPUS names (default 0,1: two cores, as the aims are set for;
# CPUS= leaves them unpinned). Each run starts the app twice on one data root: the first start creates the database,
# the second is the usual start, whose steps are listed (COMMANDS=1 adds each command's first call and answer). The
# file cache is warm after the first run. The splash's leaving is printed too: it stays at least 420 ms and fades
# for 220 ms, so the library shows through it that long after the page's first paint at the earliest. Each start is
# watched on the screen (bench/startup_frames.c): when the window was first drawn, whether that frame was the splash,
# and whether a blank frame came after it before the page had painted; a bare WebKitGTK window with a static page
# (bench/startup_yardstick.c) is started in the same run as the yardstick, and the times are printed beside it with
# their range. KEEP_FRAMES=<prefix> keeps each run's first drawn frame (<prefix>.N.ppm) and its traces.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-test}
BINARY="$BUILD_DIR/host/brelm-reader"
SEEDER="$BUILD_DIR/bench/bench_seed_library"
RUNS=${RUNS:-5}
BOOKS=${BOOKS:-0}
WAIT_SECONDS=${WAIT_SECONDS:-20}
[ -x "$BINARY" ] || { echo "startup: $BINARY is missing"; exit 1; }
if [ "$BOOKS" -gt 0 ] && [ ! -x "$SEEDER" ]; then
  echo "startup: $SEEDER is missing (configure with -DBRELM_BUILD_BENCH=ON)"
  exit 1
fi

work=$(mktemp -d /tmp/brelm-startup-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$work")
start_xvfb "$work/xvfb.log" startup
start_session_bus

# One seeded library, copied into each run's fresh data root (seeding 10,000 books takes longer than a start); the
# seeder writes each book's file (or a comic's manifest and volume) and cover, as the start-up check wants them.
if [ "$BOOKS" -gt 0 ]; then
  "$SEEDER" "$work/seed/Brelm-Reader" "$BOOKS" >/dev/null
fi

DONE_STEP="page main library painted"
YARDSTICK_STEP="page painted"
CPUS=${CPUS-0,1}
pin=()
[ -n "$CPUS" ] && pin=(taskset -c "$CPUS")

# The yardstick and the eye on the screen, built here from bench/ with the system's compiler (see their headers).
cc -O2 -o "$work/startup_yardstick" bench/startup_yardstick.c $(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -o "$work/startup_frames" bench/startup_frames.c -lX11 -lXdamage

# start_once <root> <trace> <done step> <command...>: one start on that data root, watched by startup_frames,
# until the command's trace has the done step; then it ends.
start_once() {
  local root=$1 trace=$2 done_step=$3 app reached=""
  shift 3
  : >"$trace"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" BRELM_TEST_STARTUP_TRACE="$trace" "${pin[@]}" "$work/startup_frames" "$trace" "$@" \
    >"$root/app.log" 2>&1 &
  app=$!
  for _ in $(seq $((WAIT_SECONDS * 20))); do
    if grep -q " $done_step\$" "$trace"; then reached=1; break; fi
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  # A moment more for the steps that follow the paint (the splash leaving, the reader window's page).
  [ -n "$reached" ] && sleep "${AFTER_SECONDS:-1.5}"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if [ -z "$reached" ]; then
    echo "startup: a start never reached \"$done_step\"; its trace and log:"
    cat "$trace" "$root/app.log"
    return 1
  fi
}

# Each run: a first start on a fresh data root (it creates the database), then the usual start on the same root;
# then the yardstick twice (the second start, on a warm file cache as the app's usual start is, is the one counted).
for run in $(seq "$RUNS"); do
  root="$work/run$run"
  mkdir -p "$root/data" "$root/config" "$root/cache"
  [ "$BOOKS" -gt 0 ] && cp -a "$work/seed/Brelm-Reader" "$root/data/"
  start_once "$root" "$work/first.$run" "$DONE_STEP" "$BINARY" || exit 1
  start_once "$root" "$work/trace.$run" "$DONE_STEP" "$BINARY" || exit 1
  start_once "$root" "$work/yardfirst.$run" "$YARDSTICK_STEP" "$work/startup_yardstick" || exit 1
  AFTER_SECONDS=0.4 start_once "$root" "$work/yard.$run" "$YARDSTICK_STEP" "$work/startup_yardstick" || exit 1
  if [ -n "${KEEP_FRAMES:-}" ]; then
    cp "$work/trace.$run.ppm" "$KEEP_FRAMES.$run.ppm" 2>/dev/null || true
    cp "$work/trace.$run" "$KEEP_FRAMES.$run.trace" && cp "$work/first.$run" "$KEEP_FRAMES.$run.first.trace"
  fi
  rm -rf "$root"
done

aim=700
[ "$BOOKS" -ge 10000 ] && aim=1200
echo "start-up, median of $RUNS runs, milliseconds since process start ($BOOKS books; cores ${CPUS:-all}; $(uptime | sed 's/.*load/load/'))"
# Per step: the median over the runs that reached it, in the order of the first run's trace.
report() {
awk -v runs="$RUNS" -v done_step="$DONE_STEP" -v aim="$aim" -v steps_too="$1" -v what="$2" \
  -v commands="${COMMANDS:-0}" '
  !commands && ($2 == "call" || $2 == "answer" || $2 == "refused") { next }
  $2 == "ipc" { next }
  # The frames after the first picture: only whether one was blank before the page had painted is reported.
  / window frame, / {
    if ($NF == "blank" && !(FILENAME in done_seen)) blank_later[FILENAME] = 1
    next
  }
  # Processor time at a page step ("cpu main library painted: host=..."): kept for the done step, whose medians are
  # printed beside its time.
  $2 == "cpu" {
    step = "page"
    for (i = 3; i <= NF && index($i, "=") == 0; i++) step = step " " $i
    if (step != done_step ":") next
    for (; i <= NF; i++) {
      split($i, kv, "=")
      if (!(kv[1] in cpu_count)) cpu_order[++cpu_keys] = kv[1]
      cpu[kv[1], ++cpu_count[kv[1]]] = kv[2]
    }
    next
  }
  {
    step = substr($0, index($0, " ") + 1)
    if (step == done_step) done_seen[FILENAME] = 1
    if (!(step in count)) order[++steps] = step
    times[step, ++count[step]] = $1
  }
  function median(step) { return median_of(times, step, count[step]) }
  function median_of(values, key, n,   i, j, t, v) {
    for (i = 1; i <= n; i++) v[i] = values[key, i] + 0
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= steps && steps_too; i++) {
      s = order[i]
      printf "%8.1f  %s%s\n", median(s), s, count[s] < runs ? sprintf(" (%d of %d runs)", count[s], runs) : ""
    }
    printf "%s: library page painted at %.0f ms (aim: under %d ms)\n", what, median(done_step), aim
    line = ""
    for (i = 1; i <= cpu_keys; i++) {
      k = cpu_order[i]
      line = line sprintf("%s%s %.0f", i > 1 ? ", " : "", k, median_of(cpu, k, cpu_count[k]))
    }
    if (line != "") printf "%s: processor time until then, ms: %s\n", what, line
    gone = "page main splash gone"
    if (gone in count) printf "%s: splash gone at %.0f ms\n", what, median(gone)
    blank = "window shown blank (ms, not since spawn)"
    if (blank in count) {
      splash = "window first drawn, the splash"
      printf "%s: the window was shown blank for %.0f ms (median; longest %.0f) before its first picture, which was the splash in %d of %d runs\n", \
        what, median(blank), max_of(times, blank, count[blank]), count[splash] + 0, count[blank]
      n = 0
      for (f in blank_later) n++
      printf "%s: a blank frame came after the first picture, before the page had painted, in %d of %d runs\n", \
        what, n, count[blank]
    }
  }
  function max_of(values, key, n,   i, m) {
    for (i = 1; i <= n; i++) if (i == 1 || values[key, i] + 0 > m) m = values[key, i] + 0
    return m
  }' "${@:3}"
}
# median_step <step> <trace...>: the median time of one step over the traces that have it.
median_step() {
  local step=$1
  shift
  awk -v step="$step" 'substr($0, index($0, " ") + 1) == step { v[++n] = $1 + 0 }
    END {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      if (n) printf "%.1f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }' "$@"
}
# range_step <step> <trace...>: the fastest and the slowest time of one step over the traces that have it.
range_step() {
  local step=$1
  shift
  awk -v step="$step" 'substr($0, index($0, " ") + 1) == step { v = $1 + 0; if (!n++ || v < lo) lo = v; if (v > hi) hi = v }
    END { if (n) printf "%.0f to %.0f", lo, hi }' "$@"
}
# The traces only: each run also left its first drawn frame beside its trace (trace.N.ppm).
report 1 "usual start" "$work"/trace.*[0-9]
report 0 "first start on a fresh data root" "$work"/first.*[0-9]
app_painted=$(median_step "$DONE_STEP" "$work"/trace.*[0-9])
yard_painted=$(median_step "$YARDSTICK_STEP" "$work"/yard.*[0-9])
app_drawn=$(median_step "window first drawn" "$work"/trace.*[0-9])
yard_drawn=$(median_step "window first drawn" "$work"/yard.*[0-9])
echo "yardstick (a bare WebKitGTK window with a static page, same cores, same run): painted at $yard_painted ms ($(range_step "$YARDSTICK_STEP" "$work"/yard.*[0-9])), first drawn at $yard_drawn ms ($(range_step "window first drawn" "$work"/yard.*[0-9]))"
# The commit splits each start in two: before it the web process's start, the same work for both; after it the
# page's own (its script, first render, layout and paint).
app_committed=$(median_step "page main committed" "$work"/trace.*[0-9])
yard_committed=$(median_step "page committed" "$work"/yard.*[0-9])
awk -v ac="$app_committed" -v yc="$yard_committed" -v a="$app_painted" -v y="$yard_painted" 'BEGIN {
  printf "page committed: library page at %.0f ms, yardstick at %.0f ms; ", ac, yc
  printf "from the commit to the paint: library page %.0f ms, yardstick %.0f ms\n", a - ac, y - yc
}'
echo "library page painted at $app_painted ms ($(range_step "$DONE_STEP" "$work"/trace.*[0-9])), window first drawn at $app_drawn ms ($(range_step "window first drawn" "$work"/trace.*[0-9]))"
awk -v a="$app_painted" -v y="$yard_painted" -v ad="$app_drawn" -v yd="$yard_drawn" 'BEGIN {
  printf "library page painted at %.0f ms = %.2f times the yardstick (aim: 1.3 times)", a, a / y
  if (ad != "" && yd != "") printf "; window first drawn at %.0f ms = %.2f times the yardstick'"'"'s", ad, ad / yd
  printf "\n"
}'
