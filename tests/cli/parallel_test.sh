#!/usr/bin/env bash
# The recipe of docs/running.md for a folder of data files: GNU parallel runs
# ratefit on several copies of an example at once. Every run must succeed, write its own
# outputs and the same results as a run on its own. Skipped (status 77) when
# GNU parallel is not installed.
set -euo pipefail
binary="$1"
source_dir="$2"
if ! command -v parallel >/dev/null 2>&1; then
  echo "GNU parallel is not installed (Debian package parallel): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data alone
for name in a b c d; do cp "$source_dir/examples/consecutive/data.txt" "data/$name.txt"; done
cp "$source_dir/examples/consecutive/data.txt" alone/a.txt

parallel --will-cite --halt now,fail=1 -j 4 "$binary" -q {} --csv {.}-csv --json {.}.json ::: data/*.txt
(cd alone && "$binary" -q a.txt)

status=0
for name in a b c d; do
  for f in "data/$name.txt.results.txt" "data/$name-csv/parameters.csv" "data/$name.json"; do
    [ -s "$f" ] || { echo "missing or empty: $f"; status=1; }
  done
  # Same results as the run on its own, apart from the data file's name.
  if ! diff <(sed "s|data/$name.txt|NAME|" "data/$name.txt.results.txt") \
            <(sed "s|a.txt|NAME|" alone/a.txt.results.txt) >/dev/null; then
    echo "data/$name.txt.results.txt differs from the run on its own"
    status=1
  fi
done
if ls ./*.err data/*.err >/dev/null 2>&1; then
  echo "an error file was written"
  status=1
fi
[ $status -eq 0 ] && echo "4 concurrent runs: outputs complete and equal to a run on its own"
exit $status
