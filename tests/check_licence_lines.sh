#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file the repository tracks carries the licence's SPDX line.
#   check_licence_lines.sh SOURCE_DIR
set -eu
cd "$1"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "licence_lines: not a git checkout, nothing to check"
  exit 0
fi
missing=$(git ls-files -- '*.c' '*.h' '*.cpp' '*.py' '*.sh' '*.cmake' 'CMakeLists.txt' '*/CMakeLists.txt' \
            '*.toml' 'scripts/*' '.ci/*' |
  while IFS= read -r f; do
    [ -f "$f" ] || continue
    head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"
  done)
if [ -n "$missing" ]; then
  echo "licence_lines: no 'SPDX-License-Identifier: MIT' in the first three lines of:"
  echo "$missing"
  exit 1
fi
echo "licence_lines: every source file carries its SPDX line"
