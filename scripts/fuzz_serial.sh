#!/usr/bin/env bash
# Long fuzz run of the firmware's serial path (receive handler, monitor,
# transmit chain on the UART line model) with libFuzzer, address and
# undefined-behaviour sanitizers; the checks are those of
# Tests/fuzz/serial_fuzz_harness.h. The test suite runs a short seeded version.
#
#   scripts/fuzz_serial.sh [SECONDS]     default 60
#
# Builds with clang into build/fuzz-serial; the corpus stays there between runs.
# Prints the runs made and the time taken; a failed check stops the run with its
# reason and leaves the input as build/fuzz-serial/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS]   (a whole number of seconds, at least 1)" >&2
  exit 2
fi
command -v clang++ >/dev/null || { echo "$0: clang++ not found (scripts/setup.sh installs it)" >&2; exit 1; }

out=build/fuzz-serial
mkdir -p "$out/obj" "$out/corpus"
common=(-std=c++20 -O1 -g -ffp-contract=off -DTOVANE_HOST -I Tovane_code -I Device -I Host -I Tests/fuzz)
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all)

echo "== building the fuzz target with clang"
objects=()
pids=()
compile() {  # source, object, extra flags...
  local src=$1 obj=$2
  shift 2
  clang++ "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer-no-link "$@" -c "$src" -o "$obj"
}
for src in Tovane_code/*.cpp Host/*.cpp Tests/fuzz/serial_fuzz_target.cpp; do
  case "$src" in Host/*_main.cpp) continue ;; esac  # the host programs have their own main
  obj="$out/obj/$(echo "$src" | tr '/' '_').o"
  extra=()
  # The firmware's main becomes an ordinary function, as in the host build.
  [ "$src" = Tovane_code/Tovane_main.cpp ] && extra=(-Dmain=tovane_firmware_main)
  compile "$src" "$obj" "${extra[@]}" &
  pids+=($!)
  objects+=("$obj")
  if [ ${#pids[@]} -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done
clang++ "${sanitize[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$out/serial_fuzz"

# A few seeds: requests with passes and line time between them.
if [ -z "$(ls -A "$out/corpus")" ]; then
  printf '\x01\x16\x2b\x16' >"$out/corpus/status"
  printf '\x09\x16\x2b\x2b\x2b\x16' >"$out/corpus/measure"
  printf '\x09\x05\x01\x0d\x16\x16\x16\x16\xff' >"$out/corpus/flood"
fi

echo "== fuzzing for $seconds s"
log="$out/last-run.log"
set +e
(cd "$out" && ./serial_fuzz -max_total_time="$seconds" -max_len=512 -print_final_stats=1 corpus) 2>"$log"
status=$?
set -e
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true)
tail -n 15 "$log" | grep -E 'serial fuzz:|ERROR|SUMMARY|Done|stat::' || true
if [ "$status" -ne 0 ]; then
  echo "fuzz_serial: FAILED (exit $status); full log in $log" >&2
  exit 1
fi
echo "fuzz_serial: ${runs:-?} runs, ${done_line:-no summary}; corpus $(ls "$out/corpus" | wc -l) inputs; no finding"
