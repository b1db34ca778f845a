#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install-deps against fake apt-get, dpkg-query and id: another apt holding the package
# lock is waited for with one message, a lock held past the limit fails with apt's output, and
# any other apt failure fails at once.
#   tests/install_deps_test.sh PATH/TO/scripts
set -euo pipefail
scripts=$1
. "$(dirname "$0")/checks.sh"

# fakes LOCKED_CALLS OTHER_FAILURE: apt-get fails its first LOCKED_CALLS calls on the lock (all
# of them for "always"), or every call with OTHER_FAILURE's text when that is set.
fakes() {
  rm -rf "$scratch/bin" "$scratch/calls"
  mkdir -p "$scratch/bin"
  printf '#!/bin/sh\necho 0\n' >"$scratch/bin/id"
  printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/dpkg-query"  # nothing installed
  cat >"$scratch/bin/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$*" >>"$scratch/calls"
n=\$(wc -l <"$scratch/calls")
if [ -n "$2" ]; then echo "E: $2"; exit 100; fi
if [ "$1" = always ] || [ "\$n" -le "$1" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"
  exit 100
fi
FAKE
  chmod 755 "$scratch/bin/"*
}
run() {  # run ENV...: install-deps with the fakes, its status in $status, streams in out/err
  status=0
  env PATH="$scratch/bin:$PATH" "$@" "$scripts/install-deps" >"$scratch/out" 2>"$scratch/err" || status=$?
}
calls() { wc -l <"$scratch/calls"; }

# The lock is held during the first attempt only: one message, one retry, then success.
fakes 1 ""
run
[ "$status" -eq 0 ] || fail "lock released: status $status ($(cat "$scratch/err"))"
grep -q "install-deps: another apt or dpkg (process 4242 (apt-get)) holds the package lock; waiting up to 600 s" "$scratch/err" ||
  fail "lock released: no waiting message in: $(cat "$scratch/err")"
[ "$(grep -c 'holds the package lock' "$scratch/err")" -eq 1 ] || fail "lock released: the message repeats"
[ "$(calls)" -eq 3 ] || fail "lock released: $(calls) apt-get calls, not update twice and install once"
tail -n 1 "$scratch/calls" | grep -q '^apt-get install -y -qq --no-install-recommends build-essential .*man-db' ||
  fail "lock released: last call was $(tail -n 1 "$scratch/calls")"

# Held past the limit: a failure that says so and shows apt's own lines.
fakes always ""
run PRUSS_APT_LOCK_WAIT=0
[ "$status" -eq 1 ] || fail "lock kept: status $status"
grep -q "the package lock was still held after 0 s" "$scratch/err" || fail "lock kept: no limit message"
grep -q "It is held by process 4242" "$scratch/err" || fail "lock kept: apt's output not shown"
[ "$(calls)" -eq 1 ] || fail "lock kept: $(calls) apt-get calls with no time to wait"

# Any other failure is not waited on.
fakes 0 "Unable to locate package build-essential"
run
[ "$status" -eq 1 ] || fail "other failure: status $status"
[ "$(calls)" -eq 1 ] || fail "other failure: retried ($(calls) calls)"
grep -q "Unable to locate package" "$scratch/err" || fail "other failure: apt's output not shown"
! grep -q "package lock" "$scratch/err" || fail "other failure: reported as the lock"

finish install-deps
