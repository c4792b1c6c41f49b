# Thin wrapper over the CMake presets. Each target first installs the Debian
# packages it needs (scripts/setup-deps), or says how to.
.PHONY: all build build-tests demo test test-asan test-browser bench fuzz clean

all: build

build:
	./scripts/setup-deps build
	cmake --preset default -DRATEFIT_BUILD_TESTS=OFF
	cmake --build --preset default --target ratefit

build-tests:
	./scripts/setup-deps build test
	cmake --preset default -DRATEFIT_BUILD_TESTS=ON
	cmake --build --preset default

test: build-tests
	ctest --preset default

test-asan:
	./scripts/setup-deps build test
	cmake --preset asan -DRATEFIT_BUILD_TESTS=ON
	cmake --build --preset asan
	ctest --preset asan

# The HTML report rendered by headless Chromium (also part of `make test` when
# chromium is installed; skipped there otherwise).
test-browser:
	./scripts/setup-deps build test browser
	cmake --preset default -DRATEFIT_BUILD_TESTS=ON
	cmake --build --preset default
	ctest --preset default -L browser

# libFuzzer targets (clang, ASan + UBSan) in build-fuzz/, each run for
# FUZZ_SECONDS seconds from the seeds in fuzz/corpus/.
FUZZ_SECONDS ?= 60
fuzz:
	./scripts/setup-deps build fuzz
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j2
	./scripts/fuzz.sh $(FUZZ_SECONDS)

# Kernel timings (Google Benchmark), then whole runs on bench/*.dat, written
# into BENCH_DOC (from bench/performance.md.in, stamped with the commit):
#   make bench BASELINE=/path/to/old/ratefit BENCH_ARGS="--max-size medium --peers ../shared/peers"
# A quick check of the generator (about two minutes):
#   make bench BENCH_ARGS="--max-size small --runs 1" \
#     KERNEL_BENCH_ARGS="--benchmark_min_time=0.01" BENCH_DOC=/tmp/performance.md
BENCH_DOC ?= docs/performance.md
bench:
	./scripts/setup-deps build bench
	cmake --preset default -DRATEFIT_BUILD_BENCH=ON
	cmake --build --preset default --target ratefit kernels_bench
	./bench/run --kernels build/kernels_bench --kernel-args "$(KERNEL_BENCH_ARGS)" \
	  --doc "$(BENCH_DOC)" $(if $(BASELINE),--baseline $(BASELINE)) $(BENCH_ARGS)

demo: build
	./scripts/demo.sh

clean:
	rm -rf build build-asan build-fuzz demo-output
