#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite, then the concurrency
# tests again under the thread sanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh default
ctest --preset default -j "$(nproc)"
bash scripts/build.sh tsan
ctest --preset tsan -j "$(nproc)"
