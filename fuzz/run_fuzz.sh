#!/bin/sh
# Builds the fuzz targets and runs each one for a set time, then prints per
# target the executions, the coverage (libFuzzer's cov: and ft: at the end)
# and the findings (crash, leak, timeout, out-of-memory files).  A unit slower
# than FUZZ_TIMEOUT seconds (default 30) counts as a finding.
#
#   fuzz/run_fuzz.sh [seconds]          (default: $FUZZ_SECONDS, else 60)
#
# Environment: FUZZ_JOBS   targets run at the same time (default 1)
#              FUZZ_BUILD  build directory (default build-fuzz)
#              FUZZ_TARGETS the targets to run (default: every fuzz/fuzz_*.cpp)
#
# Each target fuzzes a copy of its seed corpus (fuzz/corpus/<name>/, and the
# seeds the build made in <build>/fuzz/corpus/<name>/) in
# <build>/fuzz-run/<target>/, so the repository is never changed; findings
# are written to <build>/fuzz-run/<target>/findings/.  Exit status 0 when no
# target found anything, 1 when one did, 2 when the targets cannot be built.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-build-fuzz}
case "$seconds" in ''|*[!0-9]*) echo "run_fuzz.sh: seconds must be a number: $seconds" >&2; exit 2 ;; esac
case "$jobs" in ''|0|*[!0-9]*) echo "run_fuzz.sh: FUZZ_JOBS must be a positive number: $jobs" >&2; exit 2 ;; esac

targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for source in fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = fuzz_workdir ] && continue
    targets="$targets $name"
  done
fi

mkdir -p "$build"
cmake -S . -B "$build" -C fuzz/fuzz_config.cmake >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "run_fuzz.sh: configuring $build failed" >&2
  exit 2
}
cmake --build "$build" -j 2 --target fuzz_targets || {
  echo "run_fuzz.sh: building the fuzz targets failed" >&2
  exit 2
}

runs="$root/$build/fuzz-run"
mkdir -p "$runs"

# Runs one target; everything it leaves is in $runs/<target>/.
run_target() {
  target=$1
  name=${target#fuzz_}
  dir="$runs/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$dir/corpus/"; fi
  # Seeds the build made (the picture readers'), without its stamp file.
  if [ -d "$build/fuzz/corpus/$name" ]; then
    cp -R "$build/fuzz/corpus/$name/." "$dir/corpus/"
    rm -f "$dir/corpus/.made"
  fi
  # The target's private directory (its input files, the thumbnails): in
  # memory when /dev/shm can take it, so disk writes do not set the pace.
  scratch=$(mktemp -d -p /dev/shm "vistarelle-$target.XXXXXX" 2>/dev/null) || {
    scratch="$dir/scratch"
    mkdir -p "$scratch"
  }
  set -- -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/"
  if [ -f "fuzz/$name.dict" ]; then set -- "$@" -dict="$root/fuzz/$name.dict"; fi
  # libjpeg writes a message for every broken picture on standard error.
  if [ "$target" = fuzz_jpeg ]; then set -- "$@" -close_fd_mask=2; fi
  TMPDIR="$scratch" "$root/$build/fuzz/$target" "$@" "$dir/corpus" >"$dir/fuzz.log" 2>&1
  echo $? >"$dir/status"
  rm -rf "$scratch"
}

# A target whose module this tree does not have yet is not configured.
built=""
for target in $targets; do
  if [ -x "$build/fuzz/$target" ]; then
    built="$built $target"
  else
    echo "run_fuzz.sh: $target is not part of this build, skipped" >&2
  fi
done
targets=$built

echo "Fuzzing for $seconds s each, $jobs at a time:$targets"
started=$(date +%s)
running=0
for target in $targets; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=0
printf '\n%-26s %12s %8s %8s %9s\n' target executions cov ft findings
for target in $targets; do
  dir="$runs/$target"
  log="$dir/fuzz.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '(DONE|INITED|pulse|NEW|REDUCE) +cov: ' "$log" | tail -n 1)
  cov=$(printf '%s\n' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(printf '%s\n' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  findings=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  status=$(cat "$dir/status" 2>/dev/null || echo 1)
  note=""
  if [ "$findings" -gt 0 ] || [ "$status" -ne 0 ]; then
    failed=1
    note="  <- see $log"
    [ "$findings" -eq 0 ] && note="  <- exit status $status, see $log"
  fi
  printf '%-26s %12s %8s %8s %9s%s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings" "$note"
done
echo "($(($(date +%s) - started)) s; $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores)"
for target in $targets; do
  for f in "$runs/$target"/findings/*; do
    [ -f "$f" ] && echo "finding: $f"
  done
  if [ "$(cat "$runs/$target/status" 2>/dev/null || echo 1)" -ne 0 ]; then
    grep -m 3 -E 'FUZZ_CHECK failed|ERROR: |SUMMARY: ' "$runs/$target/fuzz.log" | sed "s|^|  $target: |"
  fi
done
exit $failed
