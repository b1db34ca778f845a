# SPDX-License-Identifier: MIT
# Sourced by the shell tests: a scratch directory removed at exit, fail() to count a failed
# check and go on, and finish NAME to report and exit 1 when any failed.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
    echo "$1: all cases passed"
}
