#!/usr/bin/env bash
# Builds everything and runs the example client against the reference service, end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/install_deps.sh"
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/examples/kivfagent_demo "$@"
