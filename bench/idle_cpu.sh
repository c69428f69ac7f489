#!/usr/bin/env bash
# The idle app's processor time: every thread of every process of the app (the host, its watchdog, both web
# processes, the network process) over IDLE seconds (default 60), with the library showing and the reader page
# waiting, then with a 1 MB EPUB open and untouched (the pointer off every window, then resting over the first copy's
# reader window, which has the focus; beside it the frames each window drew; then that window narrow, and narrow in
# scrolled flow after three turns of the wheel), for three copies started side by side in the same run: the host's
# memory watch on (as built), the watch off (the yardstick), and the watch off with WebKit's memory poll at 0.5 s (how
# the ceiling was kept before). Aims: at most 1.2 s a minute with the library showing, 0.5 s
# with a book open and untouched (1.8 s for the minute that starts with the wheel), no frames drawn by a window where
# nothing changes.
# The test build on a private Xvfb display and a session bus of its own; BUILD_DIR (default build-test) names it;
# IDLE_FORMAT (default EPUB) the book's format (TXT, FB2 or MOBI for the engine's page).
# The driver is bench/idle_cpu.py.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "idle cpu: $BINARY is missing (a test build, -DBRELM_TEST_SEAMS=ON)"; exit 1; }
root=$(mktemp -d /tmp/brelm-idle-cpu-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "idle cpu"
use_display
echo "load before the run: $(uptime)"
BINARY="$BINARY" ROOT="$root" run_in_session /usr/bin/python3 bench/idle_cpu.py
