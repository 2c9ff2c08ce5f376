#!/usr/bin/env bash
# Runs every fuzz target for a bounded time and prints the executions of each.
#
#   fuzz/run.sh [seconds]      seconds per target, 60 when not given (CI); longer runs: fuzz/run.sh 3600
#
# Builds the preset "fuzz" (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), runs each
# target on a copy of its corpus in fuzz/corpus/<target>/ (the corpus in the repository does not grow),
# and exits non-zero when a target reports a finding; the input that caused it is kept under
# build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${FUZZ_BUILD_JOBS:-4}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# Inputs above these sizes are not tried; large enough for files of many groups and lines, small
# enough that a step quadratic in the input shows as a timeout.
declare -A maxLength=([DataFileFuzzer]=65536 [FieldSplitterFuzzer]=4096 [SettingsFuzzer]=16384 [ArchiverFuzzer]=16384)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
summary=""
for source in fuzz/*Fuzzer.cpp; do
  target=$(basename "$source" .cpp)
  corpus="$scratch/$target"
  mkdir -p "$corpus" "build/fuzz/findings/$target"
  cp -r "fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
  printf '\n==== %s: %s s ====\n' "$target" "$seconds"
  log="$scratch/$target.log"
  status=0
  (
    # An archive of a few kilobytes can expand to gigabytes: each file the archiver writes is capped,
    # and a write beyond the cap fails (EFBIG) instead of killing the fuzzer.
    trap '' XFSZ
    ulimit -f $((256 * 1024))
    exec "build/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${maxLength[$target]:-8192}" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$target/"
  ) >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  tail -n 12 "$log"
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=$(printf '%-22s %12s executions  FINDING (exit %s, see build/fuzz/findings/%s/)' \
      "$target" "${executions:-?}" "$status" "$target")$'\n'
  else
    summary+=$(printf '%-22s %12s executions  no finding' "$target" "${executions:-?}")$'\n'
  fi
done

printf '\n==== Fuzzing, %s s per target ====\n%s' "$seconds" "$summary"
exit "$failed"
