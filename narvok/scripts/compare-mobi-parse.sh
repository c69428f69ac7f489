#!/usr/bin/env bash
# Opens MOBI, AZW and AZW3 books with the engine's parser at an earlier revision and at this checkout and fails on
# any difference in what they give (src/parsers/mobi-compare.test.ts lists what is compared). A change meant only to
# make opening faster must pass it on the test fixtures and on the reader-open bench's generated books.
# Usage: scripts/compare-mobi-parse.sh REVISION BOOK...; MOBI_COMPARE_EVERY=N compares blocks of every N-th section.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 REVISION BOOK..."; exit 2; }
revision=$1
shift
old=.parse-compare
rm -rf "$old"
trap 'rm -rf "$old"' EXIT
mkdir -p "$old"
git archive "$revision" src | tar -x -C "$old"
books=$(for book in "$@"; do realpath "$book"; done)
MOBI_COMPARE_BOOKS=$books npx vitest run src/parsers/mobi-compare.test.ts --testTimeout=3600000
