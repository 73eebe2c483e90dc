#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang (libFuzzer,
# AddressSanitizer, UBSan) into build-fuzz/ and runs each for a bounded time,
# starting from the seeds in tests/fuzz/corpus/<name>/ (target fuzz_<name>). Fails when any target
# crashes, leaks, times out or is not built. Runs on a fresh Debian 12 as root
# (installs what it needs with apt-get).
#   bash tools/fuzz.sh                   # every target, 60 s each
#   bash tools/fuzz.sh fuzz_swap_comp    # only the targets named
# QUILL_FUZZ_SECONDS   seconds per target (default 60)
# QUILL_FUZZ_DIR       build folder (default build-fuzz)
# QUILL_SKIP_DEPS=1    skips the package step
# New inputs found go to $QUILL_FUZZ_DIR/corpus/<target>/ (kept for the next
# run); a crashing input to $QUILL_FUZZ_DIR/artifacts/<target>/, to be replayed
# with: $QUILL_FUZZ_DIR/bin/<target> ARTIFACT
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(clang libclang-rt-14-dev cmake ninja-build pkg-config libcairo2-dev libpango1.0-dev libx11-dev)
TARGETS=(fuzz_resource_file fuzz_swap_comp fuzz_context_file)
seconds=${QUILL_FUZZ_SECONDS:-60}
dir=${QUILL_FUZZ_DIR:-build-fuzz}
[ $# -eq 0 ] || TARGETS=("$@")

if [ "${QUILL_SKIP_DEPS:-0}" != 1 ]; then
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "fuzz: missing packages: ${missing[*]} (run as root, or: sudo apt-get install -y ${missing[*]})" >&2
      exit 1
    fi
    echo "fuzz: installing ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DQUILL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
results=()
for target in "${TARGETS[@]}"; do
  prog=$dir/bin/$target
  seeds=tests/fuzz/corpus/${target#fuzz_}
  if [ ! -x "$prog" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $target is not built or has no seeds in $seeds"
    failed+=("$target (not built)")
    continue
  fi
  mkdir -p "$dir/corpus/$target" "$dir/artifacts/$target"
  log=$dir/$target.log
  echo "---- $target for $seconds s (log $log)"
  set +e
  # The first folder receives what the run finds; the seeds are only read.
  "$prog" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$target/" "$dir/corpus/$target" "$seeds" > "$log" 2>&1
  rc=$?
  set -e
  tail -n 25 "$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  results+=("$target: exit $rc, ${runs:-?} runs in $seconds s, ${rate:-?} runs/s, corpus $(find "$dir/corpus/$target" -type f | wc -l) new inputs")
  if [ "$rc" -ne 0 ]; then
    failed+=("$target (exit $rc; input in $dir/artifacts/$target/)")
  fi
done

printf 'fuzz: %s\n' "${results[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'fuzz: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "fuzz: no crash"
