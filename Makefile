# Wraps CMake: `make run ARGS="800 600"`, `make test`, `make bench`, `make shots`, `make icon`,
# `make docs`, `make install`, `make uninstall`, `make package`.
ARGS ?=
JOBS := $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
# What `make install` put where, kept apart from CMake's own install_manifest.txt, which every
# `cmake --install` of the build folder (the tests' included) writes anew.
INSTALLED := build/installed-files.txt

.PHONY: all build run test bench shots icon docs install uninstall package clean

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

icon:
	tools/setup.sh shots
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target zarn
	tools/screenshot.sh --icon

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"
	sed 's|^|$(DESTDIR)|' build/install_manifest.txt >$(INSTALLED)

uninstall:
	@[ -f $(INSTALLED) ] || { echo "no $(INSTALLED): nothing was installed by make install" >&2; exit 1; }
	xargs -r -d '\n' rm -f -- <$(INSTALLED)
	doc=$$(dirname "$$(grep -m1 '/README.md$$' $(INSTALLED))"); \
	  rmdir --ignore-fail-on-non-empty "$$doc/docs" "$$doc"
	rm -f $(INSTALLED)

package: build
	tools/setup.sh package
	cmake --build build -j $(JOBS) --target package

docs:
	tools/setup.sh docs
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_DOCS=ON >/dev/null
	cmake --build build -j $(JOBS) --target design_pictures
	build/tools/design/design_pictures docs

clean:
	rm -rf build build-asan build-gcc-asan
