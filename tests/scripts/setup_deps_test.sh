#!/usr/bin/env bash
# Decision logic of scripts/setup-deps with dpkg-query, id, sudo and apt-get
# replaced by stubs on PATH: what is missing, and what is run as root, through
# sudo, or only printed.
set -uo pipefail
script="$1/scripts/setup-deps"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log="$stubs/log"
failures=0

# Stubs: INSTALLED lists the installed packages, EUID_STUB the user id,
# SUDO_OK whether `sudo -n` works; apt-get and sudo record their calls.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/bash
for p in $INSTALLED; do [ "$p" = "${@: -1}" ] && { printf 'install ok installed'; exit 0; }; done
exit 1
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/bash
echo "$EUID_STUB"
STUB
cat >"$stubs/sudo" <<'STUB'
#!/bin/bash
[ "$SUDO_OK" = 1 ] || exit 1
shift  # -n
[ "$1" = true ] && exit 0
echo "sudo $*" >>"$LOG"
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$LOG"
STUB
chmod +x "$stubs"/*

check() {  # name, expected status, expected log, expected stderr fragment, script args...
  local name=$1 want_status=$2 want_log=$3 want_err=$4
  shift 4
  : >"$log"
  err=$(PATH="$stubs:$PATH" LOG="$log" "$script" "$@" 2>&1 >/dev/null)
  status=$?
  got_log=$(cat "$log")
  if [ "$status" != "$want_status" ] || [ "$got_log" != "$want_log" ] ||
     { [ -n "$want_err" ] && ! grep -qF -- "$want_err" <<<"$err"; }; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  log:    $got_log"
    echo "  want:   $want_log"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

all_build="cmake g++ make git libeigen3-dev libboost-dev libcli11-dev nlohmann-json3-dev libsundials-dev libsuitesparse-dev libtomlplusplus-dev"
all_test="libgtest-dev libxml2-utils"
export SUDO_OK=0
EUID_STUB=0 INSTALLED="$all_build $all_test" \
  check "nothing missing: nothing run" 0 "" "" build test
EUID_STUB=1000 INSTALLED="$all_build $all_test" \
  check "nothing missing, not root: nothing asked" 0 "" "" build test
EUID_STUB=0 INSTALLED="$all_build libxml2-utils" \
  check "root: update, then install only the missing package" 0 \
  "apt-get update -qq
apt-get install -y -qq --no-install-recommends libgtest-dev" "installing libgtest-dev" build test
EUID_STUB=0 INSTALLED="cmake make libeigen3-dev libboost-dev" \
  check "a group installs only its own packages" 0 \
  "apt-get update -qq
apt-get install -y -qq --no-install-recommends g++ git libcli11-dev nlohmann-json3-dev libsundials-dev libsuitesparse-dev libtomlplusplus-dev" "" build
SUDO_OK=1 EUID_STUB=1000 INSTALLED="$all_build libxml2-utils" \
  check "not root, sudo without password: through sudo" 0 \
  "sudo apt-get update -qq
sudo apt-get install -y -qq --no-install-recommends libgtest-dev" "" test
EUID_STUB=1000 INSTALLED="$all_build" \
  check "not root, no sudo: the command is printed" 2 "" \
  "apt-get install -y --no-install-recommends libgtest-dev" build test
EUID_STUB=0 INSTALLED="" \
  check "unknown group" 2 "" "unknown group 'nope'" nope
out=$(PATH="$stubs:$PATH" INSTALLED="cmake libeigen3-dev libboost-dev" "$script" --missing build)
if [ "$out" = "$(printf 'g++\nmake\ngit\nlibcli11-dev\nnlohmann-json3-dev\nlibsundials-dev\nlibsuitesparse-dev\nlibtomlplusplus-dev')" ]; then echo "ok   --missing lists the missing packages"
else echo "FAIL --missing: $out"; failures=$((failures + 1)); fi

[ $failures -eq 0 ]
