#!/usr/bin/env bash
# The reader page's memory for a 1 MB paragraph inside 990 nested emphasis elements beside the same paragraph
# unnested: the test build on a private Xvfb display and a session bus of its own (bench/emphasis_memory.py) opens
# each ROUNDS times (default 3) in turn and prints the median peak of the reader's web process for each, and their
# ratio. BUILD_DIR (default build-test) names the build; SETTLE (default 5) the seconds measured after the text shows.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "emphasis memory: $BINARY is missing"; exit 1; }
root=$(mktemp -d /tmp/brelm-emphasis-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "emphasis memory"
use_display
run_in_session /usr/bin/python3 bench/emphasis_memory.py --binary "$BINARY" --rounds "${ROUNDS:-3}" \
  --settle "${SETTLE:-5}"
