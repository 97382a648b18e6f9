# Wraps CMake: `make run ARGS="800 600"`, `make test`, `make tests` (the release build with every
# test, run by none), `make bench`, `make shots`, `make icon`, `make docs`, `make install`,
# `make uninstall`, `make package`.
ARGS ?=
# Build jobs, and for `make test` and `make tests` test jobs too: every core unless JOBS is given
# (`make tests JOBS=4`, or in the environment).
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
# Both reach tools/install.sh in the environment, byte for byte: in a recipe's text the shell
# would read their quotes, ampersands and newlines as its own.
export PREFIX DESTDIR
# Whether DESTDIR or PREFIX was named, on the command line or in the environment: `make uninstall`
# then removes the install into that place (tools/install.sh keeps a record of each install in
# install-records/, which `make clean` leaves).
ZARN_TARGET_GIVEN := $(if $(filter-out file undefined,$(origin PREFIX) $(origin DESTDIR)),yes)
export ZARN_TARGET_GIVEN

.PHONY: all build run test tests bench shots icon docs install uninstall package clean

all: build

build:
	tools/setup.sh run
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS) --target zarn

run: build
	build/zarn $(ARGS)

test tests: export ZARN_JOBS = $(JOBS)

test:
	tools/test.sh

tests:
	tools/test.sh --build-only

bench:
	tools/setup.sh test
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BENCH=ON >/dev/null
	cmake --build build -j $(JOBS) --target zarn_bench picture_bench
	build/bench/zarn_bench
	build/bench/picture_bench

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
	tools/install.sh install

uninstall:
	tools/install.sh uninstall

# cpack gives the members of the .deb's outer archive the modes that its own files get from the
# umask, so one umask for all.
package: build
	tools/setup.sh package
	umask 022 && cmake --build build -j $(JOBS) --target package

docs:
	tools/setup.sh docs
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_DOCS=ON >/dev/null
	cmake --build build -j $(JOBS) --target design_pictures
	build/tools/design/design_pictures docs

clean:
	rm -rf build build-asan build-gcc-asan
