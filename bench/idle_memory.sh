#!/usr/bin/env bash
# Idle memory of the app after start, the library showing and the reader page waiting (loaded ahead of need, no
# book), pinned to two cores (CPUS, default 0,1): bench/idle_memory_library.py starts the built test executable RUNS
# times (default 3) with a library of every format and as many times with an empty one (the yardstick), alternating,
# on a private Xvfb display with a session bus of its own (as on a desktop), and prints the proportional set size
# and the private memory of the host, the library page, the waiting reader page and the network process 10 s after
# the start and at SETTLE seconds (default 15: the host hands its allocator's free memory back 10 s after the last
# resource a page asked for), the sums, and the medians beside the aim of at most 250 MiB PSS, with the anonymous
# memory (the heaps, which other programs' mappings do not move). Shared libraries count in part only (PSS), so
# other programs mapping them on the machine lower the figure: compare runs made side by side.
# Then, through WebDriver, the same figures with two books in the library and no book open (the aim 250 MiB) and
# with one 1 MB EPUB open in the reader window (the aim 380 MiB; bench/idle_memory_book.py; CYCLES=N adds N reader
# open/close cycles and the web processes' growth over them; BOOK=0 skips this part).
# BUILD_DIR (default build-test) names the build; MAPPINGS=N prints each process's N largest mappings (by file,
# anonymous memory, heap) under its line.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
SETTLE=${SETTLE:-15}
CPUS=${CPUS:-0,1}
[ -x "$BINARY" ] || { echo "idle memory: $BINARY is missing"; exit 1; }

source bench/desktop.sh
xvfb_log=$(mktemp /tmp/brelm-idle-xvfb-XXXXXX.log)
cleanup_folders+=("$xvfb_log")
start_xvfb "$xvfb_log" "idle memory"
taskset -pc "$CPUS" "${pids[-1]}" >/dev/null
start_session_bus

echo "load before the run: $(uptime)"
DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 BINARY="$BINARY" SETTLE="$SETTLE" \
  RUNS="${RUNS:-3}" taskset -c "$CPUS" python3 bench/idle_memory_library.py

if [ "${BOOK:-1}" != 0 ]; then
  echo "with the test build, through WebDriver:"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 BINARY="$BINARY" SETTLE="$SETTLE" \
    CYCLES="${CYCLES:-0}" taskset -c "$CPUS" python3 bench/idle_memory_book.py
fi
