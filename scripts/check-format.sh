#!/usr/bin/env bash
# Checks that every C++ source and header follows the tree's .clang-format; names each file that
# does not, and says how to mend it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
format="$(command -v clang-format-14 || command -v clang-format)"
list() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h'
  else
    find . \( -path ./build -o -path ./node_modules -o -path ./.cache \) -prune -o \
      \( -name '*.cpp' -o -name '*.h' \) -type f -print0
  fi
}
report="$(list | xargs -0 -n 40 -P "$(nproc)" "$format" --dry-run --Werror 2>&1 >/dev/null || true)"
drift="$(printf '%s\n' "$report" | sed -n 's/^\(.*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)"
if [ -n "$drift" ] || printf '%s' "$report" | grep -q .; then
  printf 'not formatted:\n%s\n' "${drift:-$report}" >&2
  echo "mend with: $format -i FILE..." >&2
  exit 1
fi
echo "format: every C++ file follows .clang-format"
