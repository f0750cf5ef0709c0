#!/usr/bin/env bash
# The full benchmark: builds the repository (demo payload, the stub and lumivane-payload that
# `pack` uses, bench_mapwrite) into a build folder of its own, then runs bench/run.py --full,
# which writes bench/results/results.md, chart.png and results.json. About seven minutes on 15
# cores; it needs about 6 GB free under /tmp while it runs and removes its generated payloads
# afterwards.
#
#     bash bench/run.sh [run.py options, e.g. --rounds 7 --sizes 100,600]
#
# Environment: BENCH_BUILD_DIR (default /tmp/lumivane-bench-build), BENCH_WORK_DIR (default
# /tmp/lumivane-bench).
set -euo pipefail

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-/tmp/lumivane-bench-build}"
work="${BENCH_WORK_DIR:-/tmp/lumivane-bench}"

bash "$repository/tools/install-dependencies.sh"
cmake -S "$repository" -B "$build" >/dev/null
cmake --build "$build" --target bootstrapper lumivane-payload bench_mapwrite --parallel "$(nproc)" >/dev/null
df -h "$(dirname "$work")"
python3 "$repository/bench/run.py" --full --build-dir "$build" --source-dir "$repository" \
    --work-dir "$work" --results-dir "$repository/bench/results" "$@"
df -h "$(dirname "$work")"
