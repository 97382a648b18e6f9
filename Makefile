# Wraps CMake: `make run ARGS="800 600"`, `make test`, `make bench`, `make shots`, `make docs`.
ARGS ?=
JOBS := $(shell nproc)

.PHONY: all build run test bench shots docs clean

all: build

build:
	tools/setup.sh run
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target zarn

run: build
	build/zarn $(ARGS)

test:
	tools/test.sh

bench:
	tools/setup.sh test
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BENCH=ON >/dev/null
	cmake --build build -j $(JOBS) --target zarn_bench
	build/bench/zarn_bench

shots:
	tools/setup.sh shots
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target zarn
	tools/screenshot.sh

docs:
	tools/setup.sh docs
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target design_pictures
	build/tools/design/design_pictures docs

clean:
	rm -rf build build-asan
