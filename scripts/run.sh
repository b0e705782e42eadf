#!/usr/bin/env bash
# Installs what is needed, builds, and runs the app: it prints the address to open.
#
#   bash scripts/run.sh [--port N] [--data DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
# Only what the app needs: the executable, its resources and default models, and its page.
bash scripts/build.sh default vx_app
app="$root/build/default/shell/vestrix"
if [ -x "$app" ]; then
  # The app runs over the build's resources bundle, which holds the embedded default model.
  export VESTRIX_RESOURCES="${VESTRIX_RESOURCES:-$root/build/default/resources}"
  # The model runtime's OpenMP threads would otherwise spin after every operation, taking the
  # cores that the worker pool's image work needs (the models of one tap ran ten times slower).
  export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
  exec "$app" --page "$root/build/default/browser-page" "$@"
fi
echo "run.sh: the build made no $app" >&2
exit 1
