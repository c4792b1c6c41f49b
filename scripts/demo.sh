#!/usr/bin/env bash
# Runs ratefit on the shipped first-order example with scripted answers and
# shows where the results went.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/demo-output"
mkdir -p "$out"
cd "$out"
"$root/build/ratefit" < "$root/examples/first_order/answers.txt" > console.txt
echo "ratefit finished; console output in $out/console.txt"
echo "results file: $out/first_order_results.txt"
if grep -q "^Final Parameters and Statistics" first_order_results.txt 2>/dev/null; then
  echo "final parameters (unit-weight pass):"
  awk '/^Final Parameters and Statistics/{n++} n==2' first_order_results.txt | sed -n '5,$p' | sed '/^$/q'
fi
