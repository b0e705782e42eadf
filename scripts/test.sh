#!/usr/bin/env bash
# Installs what is needed, checks the C++ files' format, builds, and runs every test: the whole
# suite, then the concurrency tests again under the thread sanitizer. Each stage prints its wall
# time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
TIMEFORMAT="install: %1R s wall"
time bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh default
TIMEFORMAT="tests (default): %1R s wall"
time ctest --preset default -j "$(nproc)"
bash scripts/build.sh tsan
TIMEFORMAT="tests (tsan): %1R s wall"
time ctest --preset tsan -j "$(nproc)"
