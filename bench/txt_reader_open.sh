#!/usr/bin/env bash
# A huge TXT book opened in the reader window of the test build, on a private Xvfb display and a session bus of its
# own (bench/txt_reader_open.py): a novel of SIZE_MB megabytes (default 250; ENCODING=gb18030 for the Chinese one)
# is imported and opened, and the time to its first content, the longest wait of the host's life-sign question and
# the reader web process's peak anonymous and resident memory are printed beside the page's two ceilings.
# RUNS (default 1) opens, each in a fresh app. BUILD_DIR (default build-test) names the build. SEARCH=<query> then
# searches the open book from its drawer: the time, how far the reader's process grew and the page's slowest answer.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "txt reader open: $BINARY is missing (a test build, -DBRELM_TEST_SEAMS=ON)"; exit 1; }
root=$(mktemp -d /tmp/brelm-txtopen-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "txt reader open"
use_display
run=(/usr/bin/python3 bench/txt_reader_open.py --binary "$BINARY" --size-mb "${SIZE_MB:-250}"
  --encoding "${ENCODING:-utf-8}" --runs "${RUNS:-1}" --search "${SEARCH:-}")
run_in_session "${run[@]}"
