# SPDX-License-Identifier: GPL-3.0-or-later
# Snapdeck. `make run` starts the program on the virtual camera, `make test`
# runs the whole test suite; both install what they need first.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_CORE ?= build-core
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test test-sanitize test-core bench fuzz clean install package

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	@$(MAKE) --no-print-directory deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the two programs and their data, not the tests and benchmarks.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target snapdeck snapdeck-cmd
	SNAPDECK_USB=virtual $(BUILD)/src/main/snapdeck

# The package tests build the package from scratch; they take JOBS too.
test: build
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# Installs into PREFIX (DESTDIR, when set, is put in front of it).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/package/. Its dates are those of the
# last commit unless SOURCE_DATE_EPOCH says otherwise, so that building
# the same commit again gives the same package.
package: deps configure
	@epoch=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct 2>/dev/null)}; \
	if [ -n "$$epoch" ]; then export SOURCE_DATE_EPOCH=$$epoch; fi; set -ex; \
	cmake -S . -B $(BUILD); \
	cmake --build $(BUILD) -j $(JOBS); \
	cd $(BUILD) && cpack -G DEB -B package

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSNAPDECK_SANITIZE=ON -DSNAPDECK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS) --timeout 300

# Everything but the GUI: snapdeck is then the headless program. Its unit
# and process tests, without the benchmarks.
test-core: deps
	cmake -S . -B $(BUILD_CORE) -G Ninja -DSNAPDECK_BUILD_GUI=OFF -DSNAPDECK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_CORE) -j $(JOBS)
	ctest --test-dir $(BUILD_CORE) --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@set -e; for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets (fuzz/fuzz_*.cpp), each run for FUZZ_SECONDS on a copy
# of its seed corpus (fuzz/corpus/<name>).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSNAPDECK_FUZZ=ON -DSNAPDECK_BUILD_GUI=OFF -DSNAPDECK_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  mkdir -p build-fuzz/corpus/$$t; cp -n fuzz/corpus/$$t/* build-fuzz/corpus/$$t/ 2>/dev/null || true; \
	  build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus/$$t; \
	done

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_CORE) build-fuzz
