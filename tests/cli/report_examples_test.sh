#!/usr/bin/env bash
# The HTML report of a real run of each shipped example, as a browser shows
# it: ratefit writes it, tests/browser/render_check renders it in headless
# Chromium and checks the screenshot. Skipped (77) without chromium.
set -euo pipefail
binary="$1"
source_dir="$2"
python="$3"
chromium="${4:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
for example in first_order consecutive stiff_chain; do
  cp "$source_dir/examples/$example/data.txt" "$example.txt"
  "$binary" -q "$example.txt" --report "$example.html"
  set +e
  "$python" "$source_dir/tests/browser/render_check" --chromium "$chromium" \
    "$example.html" "$example.png"
  result=$?
  set -e
  [ $result -eq 77 ] && exit 77
  if [ $result -ne 0 ]; then
    echo "$example: the report did not render"
    status=1
  else
    echo "$example: report rendered"
  fi
done
exit $status
