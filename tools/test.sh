#!/usr/bin/env bash
# Builds zarn and runs every test: the unit and end-to-end tests (each end-to-end test starts its
# own Xvfb), then the unit tests and fuzz targets again under clang's AddressSanitizer and UBSan,
# and the unit and end-to-end tests under gcc's. With --build-only (`make tests`) it builds the
# release tree, build/, with every test and runs nothing. Builds and CTest run ZARN_JOBS jobs at a
# time (make's JOBS), or one for each core.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZARN_JOBS:-$(nproc)}
case $jobs in
  *[!0-9]* | 0*)
    echo "tools/test.sh: ZARN_JOBS must be a whole number of jobs from 1, not '$jobs'" >&2
    exit 2
    ;;
esac

tools/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TESTS=ON -DZARN_DOCS=ON \
  -DZARN_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
[ "${1:-}" = --build-only ] && exit 0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DZARN_SANITIZE=address,undefined -DZARN_TESTS=ON -DZARN_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -L "unit|fuzz"

CC=gcc CXX=g++ cmake -S . -B build-gcc-asan -DCMAKE_BUILD_TYPE=Debug \
  -DZARN_SANITIZE=address,undefined -DZARN_TESTS=ON -DZARN_DOCS=OFF >/dev/null
cmake --build build-gcc-asan -j "$jobs"
ctest --test-dir build-gcc-asan --output-on-failure -j "$jobs" --timeout 600 -L "unit|e2e"
