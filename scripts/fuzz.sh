#!/usr/bin/env bash
# Runs every libFuzzer target built in build-fuzz/ (make fuzz builds them) for
# SECONDS seconds each, one after the other, and fails on the first finding.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# Each target grows its working corpus in build-fuzz/corpus/TARGET from the
# committed seeds in fuzz/corpus/TARGET; a crashing, leaking or hanging input
# is saved in build-fuzz/artifacts/TARGET/ (turn it into a regression test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
status=0
for seeds in "$root"/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  fuzzer="$build/${target}_fuzzer"
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz: $fuzzer is not built (run make fuzz)" >&2
    exit 2
  fi
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  echo "fuzz: $target for ${seconds}s" >&2
  # -timeout: an input that takes 10 s is a hang; -max_len: data files of a
  # few lines and the whole dialogue fit.
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target/" "$@" \
      "$build/corpus/$target" "$seeds"; then
    echo "fuzz: $target found a fault; see $build/artifacts/$target/" >&2
    status=1
  fi
done
exit $status
