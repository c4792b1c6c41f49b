#!/usr/bin/env bash
# scripts/check-layout on this tree (no include against the module order) and
# on small trees with one planted fault each, which it must report by file,
# line and modules.
set -uo pipefail
script="$1/scripts/check-layout"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! out=$("$script" "$1" 2>&1); then fail "the source tree breaks the module order: $out"; fi

# A tree of three modules with correct includes, then one fault at a time.
plant() {
  rm -rf "$tree/src"
  mkdir -p "$tree/src/platform" "$tree/src/reports" "$tree/src/estimation"
  printf '#pragma once\n' >"$tree/src/platform/fatal.h"
  printf '#include "reports/reports.h"\n#include "platform/fatal.h"\n' >"$tree/src/reports/reports.cpp"
  printf '#include "reports/reports.h"\n' >"$tree/src/estimation/estimation.cpp"
  printf '#include "platform/fatal.h"\n' >"$tree/src/main.cpp"
}

cases=(
  "upward include|src/reports/reports.cpp|#include \"estimation/estimation.h\"|src/reports/reports.cpp:3: reports includes estimation, which sits above it"
  "upward include from a header, spaced|src/platform/fatal.h|  # include \"reports/reports.h\"|src/platform/fatal.h:2: platform includes reports, which sits above it"
  "include of a folder that is no module|src/reports/reports.cpp|#include \"helpers/text.h\"|src/reports/reports.cpp:3 includes helpers/, which is not a module"
  "module missing from the order|src/extras/extras.cpp|#include \"platform/fatal.h\"|src/extras is not in the module order"
)

plant
if ! out=$("$script" "$tree" 2>&1); then fail "a tree in order is refused: $out"; fi
for c in "${cases[@]}"; do
  IFS='|' read -r name file line expected <<<"$c"
  plant
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$line" >>"$tree/$file"
  if out=$("$script" "$tree" 2>&1); then
    fail "$name: accepted"
  elif ! grep -qF "$expected" <<<"$out"; then
    fail "$name: expected '$expected', got: $out"
  fi
done

[ $failures -eq 0 ] && echo "check-layout: all cases passed"
exit $((failures > 0))
