#!/usr/bin/env bash
# Configures and builds one preset (default: "default") with all cores, and prints the CPU time
# the build took (compilers and linkers included) so its trend shows in every run.
#
#   bash scripts/build.sh [preset [target ...]]   (no target: everything the preset builds)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cd "$root"
cmake --preset "$preset" >/dev/null
TIMEFORMAT="build CPU time ($preset${1:+: $*}): %3U s user + %3S s system, %3R s wall"
time cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
