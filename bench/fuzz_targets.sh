#!/usr/bin/env bash
# Runs every fuzz target for MINUTES each (two at a time, one per core) from its checked-in
# corpus, and prints for each: executions, coverage, and the crashes found (kept under the work
# folder it names, with the inputs that caused them).
#
#   bench/run fuzz [MINUTES]      (default 1)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

minutes="${1:-1}"
seconds=$((minutes * 60))
work="$(mktemp -d /tmp/quillfern-fuzz.XXXXXX)"
targets=(request_assembly_fuzz request_path_fuzz settings_file_fuzz json_parse_fuzz)

run_target() {
  local target="$1"
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # The settings target writes a file per run: in memory where there is a memory file system.
  TMPDIR="$([[ -d /dev/shm ]] && echo /dev/shm || echo /tmp)" \
    "$repo_root/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$repo_root/tests/fuzz/corpus/$target" \
    >"$dir/log" 2>&1 || true
}

for ((i = 0; i < ${#targets[@]}; i += 2)); do
  run_target "${targets[i]}" &
  if ((i + 1 < ${#targets[@]})); then run_target "${targets[i + 1]}" & fi
  wait
done

printf '%-24s %14s %10s %10s %8s\n' target executions "exec/s" coverage crashes
status=0
for target in "${targets[@]}"; do
  dir="$work/$target"
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo 0)"
  speed="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo 0)"
  coverage="$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | grep -o '[0-9]*' || echo 0)"
  crashes="$(find "$dir/artifacts" -type f | wc -l)"
  ((crashes == 0)) || status=1
  printf '%-24s %14s %10s %10s %8s\n' "$target" "$runs" "$speed" "$coverage" "$crashes"
done
echo "logs, new inputs and any crashing inputs: $work"
exit "$status"
