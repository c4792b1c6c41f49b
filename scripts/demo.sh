#!/usr/bin/env bash
# Runs ratefit on the shipped first-order example with scripted answers and
# shows where the results went and the fitted rate constants.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/demo-output"
mkdir -p "$out"
cd "$out"
"$root/build/ratefit" < "$root/examples/first_order/answers.txt" > console.txt
results="$out/first_order_results.txt"
echo "ratefit finished (exit status 0); console output in $out/console.txt"
echo "results file: $results"
for label in "weighting factors = 1/ymeas^2" "unit weighting factors"; do
  echo
  echo "final parameters, fit with $label:"
  awk -v label="Output of fitting results using $label" '
    index($0, label) == 1 { found = 1; next }
    found && /^Final Parameters and Statistics/ { table = 1; next }
    table && /^$/ { exit }
    table { print }' "$results"
done
