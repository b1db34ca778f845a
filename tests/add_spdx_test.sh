#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/add-spdx on a scratch tree: which files get the line, where, in which comment syntax;
# what it must leave alone; --check; a second run changes nothing; a git checkout's ignored files.
#   tests/add_spdx_test.sh PATH/TO/scripts/add-spdx
set -euo pipefail
script=$1
. "$(dirname "$0")/checks.sh"

make_tree() {  # a tree with scripts/add-spdx in it, as the script finds its root from its own path
  local root=$1
  mkdir -p "$root/scripts" "$root/src" "$root/cmake" "$root/tools" "$root/man" "$root/build-x" \
           "$root/debian/source"
  cp "$script" "$root/scripts/add-spdx"
  printf 'int main(void) { return 0; }\n' >"$root/src/main.c"
  printf '#pragma once\nint f(void);\n' >"$root/src/api.h"
  printf 'int g() { return 1; }\n' >"$root/src/impl.cpp"
  printf 'cmake_minimum_required(VERSION 3.16)\n' >"$root/CMakeLists.txt"
  printf 'set(X 1)\n' >"$root/cmake/Mod.cmake"
  printf '#!/usr/bin/env bash\nset -euo pipefail\necho hi\n' >"$root/tools/run"
  chmod 755 "$root/tools/run"
  printf '#!/bin/sh\necho postinst\n' >"$root/debian/pkg.postinst"
  printf '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n"""Doc."""\n' >"$root/tools/gen"
  printf 'print(1)\n' >"$root/tools/lib.py"
  printf 'echo one line, no newline' >"$root/tools/helper.sh"
  : >"$root/tools/empty.py"
  printf '// SPDX-License-Identifier: Apache-2.0\nint h;\n' >"$root/src/other.c"
  printf '{"a": 1}\n' >"$root/CMakePresets.json"
  printf '.TH X 1\n' >"$root/man/x.1"
  printf '# readme\n' >"$root/README.md"
  printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >"$root/debian/rules"
  printf 'int\0binary\n' >"$root/src/blob.c"
  printf 'int built;\n' >"$root/build-x/gen.c"
}

# file expected-line-number expected-line
expect_line() {
  local got
  got=$(sed -n "$2p" "$root/$1")
  [ "$got" = "$3" ] || fail "$1 line $2 is '$got', expected '$3'"
}

expect_unchanged() {
  local file
  for file in "$@"; do
    cmp -s "$root/$file" "$pristine/$file" || fail "$file was changed"
  done
}

root=$scratch/tree pristine=$scratch/pristine
make_tree "$root"
cp -a "$root" "$pristine"

missing=$("$root/scripts/add-spdx" --check 2>/dev/null | sort) && fail "--check passed on a tree without SPDX lines"
expected=$(printf '%s\n' CMakeLists.txt cmake/Mod.cmake debian/pkg.postinst src/api.h src/impl.cpp \
  src/main.c tools/empty.py tools/gen tools/helper.sh tools/lib.py tools/run | sort)
[ "$missing" = "$expected" ] || fail "--check listed: $(echo $missing), expected: $(echo $expected)"
expect_unchanged src/main.c tools/run

"$root/scripts/add-spdx" >/dev/null
expect_line src/main.c 1 '/* SPDX-License-Identifier: MIT */'
expect_line src/main.c 2 'int main(void) { return 0; }'
expect_line src/api.h 1 '/* SPDX-License-Identifier: MIT */'
expect_line src/api.h 2 '#pragma once'
expect_line src/impl.cpp 1 '// SPDX-License-Identifier: MIT'
expect_line CMakeLists.txt 1 '# SPDX-License-Identifier: MIT'
expect_line cmake/Mod.cmake 1 '# SPDX-License-Identifier: MIT'
expect_line tools/run 1 '#!/usr/bin/env bash'
expect_line tools/run 2 '# SPDX-License-Identifier: MIT'
expect_line tools/run 3 'set -euo pipefail'
expect_line debian/pkg.postinst 2 '# SPDX-License-Identifier: MIT'
expect_line tools/gen 2 '# -*- coding: utf-8 -*-'
expect_line tools/gen 3 '# SPDX-License-Identifier: MIT'
expect_line tools/lib.py 1 '# SPDX-License-Identifier: MIT'
expect_line tools/helper.sh 1 '# SPDX-License-Identifier: MIT'
expect_line tools/helper.sh 2 'echo one line, no newline'
expect_line tools/empty.py 1 '# SPDX-License-Identifier: MIT'
[ "$(stat -c %a "$root/tools/run")" = 755 ] || fail "tools/run lost its mode: $(stat -c %a "$root/tools/run")"
expect_unchanged src/other.c CMakePresets.json man/x.1 README.md debian/rules src/blob.c build-x/gen.c
leftovers=$(find "$root" -name '*.spdx.*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

"$root/scripts/add-spdx" --check >/dev/null || fail "--check fails after the lines were added"
cp -a "$root" "$scratch/once"
"$root/scripts/add-spdx" >/dev/null
diff -r "$scratch/once" "$root" >/dev/null || fail "a second run changed the tree"

# In a git checkout, files that git ignores are not the tree's.
if command -v git >/dev/null; then
  root=$scratch/repo
  make_tree "$root"
  printf '/build*/\n/ignored.c\n' >"$root/.gitignore"
  printf 'int ignored;\n' >"$root/ignored.c"
  cp -a "$root" "$scratch/repo-pristine"
  pristine=$scratch/repo-pristine
  git -C "$root" init -q
  git -C "$root" add src/main.c
  "$root/scripts/add-spdx" >/dev/null
  expect_line src/main.c 1 '/* SPDX-License-Identifier: MIT */'
  expect_line tools/run 2 '# SPDX-License-Identifier: MIT'  # untracked, not ignored
  expect_unchanged ignored.c build-x/gen.c
fi

finish add-spdx
