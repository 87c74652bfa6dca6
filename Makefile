# make example   run kelbrin on the bundled example
# make test      install what is missing, build (ASan+UBSan), run every test
# make build     release build in build/
# make bench     build and run the benchmarks
# make fuzz      build the libFuzzer targets (clang) and run each for
#                DURATION seconds (default 600); TARGETS="pe x86" picks some
# make windows   cross-build kelbrin.exe with mingw-w64 into build-win/ and
#                build-win.zip, the package a Windows user copies (see README)
# make truth     every truth run on the real programs, the adversarial ones
#                too, and their table (scripts/truth-runs; TRUTH_JOBS tests
#                at once, default 3); fails where an answer is wrong
JOBS ?= $(shell nproc)
TRUTH_JOBS ?= 3

DURATION ?= 600
TARGETS ?=

.PHONY: all build test example bench fuzz deps clean windows truth

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS) --target kelbrin

test: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELBRIN_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

example: build
	@scripts/run-example

bench:
	@KELBRIN_BENCH_DEPS=1 scripts/install-deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRIN_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS) --target benchmarks
	@for b in build/bench/*_bench; do $$b; done

fuzz:
	@KELBRIN_BENCH_DEPS=1 scripts/install-deps
	@fuzz/build.sh run $(DURATION) $(TARGETS)

truth: deps
	@JOBS=$(TRUTH_JOBS) scripts/truth-runs

windows: deps
	@JOBS=$(JOBS) scripts/build-windows

clean:
	rm -rf build build-asan build-win build-win.zip build-win-cmake
