#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/check-docs on pages of its own: only marked blocks run, a named run shares one shell,
# each run starts in a folder of its own, and a failing or endless block fails the check.
set -eu
check=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree" "$scratch/tree/docs"
echo hello > "$scratch/tree/marker"

fence='```'
cat > "$scratch/good.md" <<PAGE
Unmarked blocks do not run:

${fence}sh
false
${fence}

<!-- runs-on-pc: walk -->
${fence}sh
(cd /tmp && mkdir -p here && echo one > here/file)
grep -q hello marker
command -v pruss-sim
${fence}

<!-- runs-on-pc -->
${fence}sh
test ! -e /tmp/here/file   # another run: a fresh folder
${fence}

<!-- runs-on-pc: walk writes shown.p -->
${fence}
ldi r1, '\$HOME'   // as shown, nothing expanded
${fence}

<!-- runs-on-pc: walk -->
${fence}sh
test "\$(cat /tmp/here/file)" = one   # the same run, in order
grep -qF "ldi r1, '\\\$HOME'   // as shown, nothing expanded" shown.p
sleep 600 &
${fence}
PAGE
out=$("$check" --tree "$scratch/tree" --build "$build" "$scratch/good.md") || { echo "$out"; exit 1; }
test "$(echo "$out" | grep -c '^ok ')" = 2 || { echo "$out"; exit 1; }

printf '<!-- runs-on-pc -->\n%ssh\necho said\nfalse\necho never\n%s\n' "$fence" "$fence" > "$scratch/bad.md"
if out=$("$check" --tree "$scratch/tree" --build "$build" "$scratch/bad.md"); then echo "a failing block passed"; exit 1; fi
echo "$out" | grep -q "^FAIL  $scratch/bad.md:3 (line 3): exit status 1" || { echo "$out"; exit 1; }
echo "$out" | grep -q '^said$' || { echo "$out"; exit 1; }
if echo "$out" | grep -q never; then echo "ran on after the failure: $out"; exit 1; fi

printf '<!-- runs-on-pc -->\n%ssh\nsleep 60\n%s\n' "$fence" "$fence" > "$scratch/slow.md"
if out=$("$check" --tree "$scratch/tree" --build "$build" --timeout 1 "$scratch/slow.md"); then echo "an endless block passed"; exit 1; fi
echo "$out" | grep -q "took more than 1 s" || { echo "$out"; exit 1; }

printf '<!-- runs-on-pc -->\ntext\n' > "$scratch/stray.md"
if "$check" --tree "$scratch/tree" --build "$build" "$scratch/stray.md" 2>/dev/null; then echo "a stray mark passed"; exit 1; fi
echo passed
