# Thin wrapper over the CMake presets. Each target first installs the Debian
# packages it needs (scripts/setup-deps), or says how to.
.PHONY: all build build-tests demo test test-asan test-browser clean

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

demo: build
	./scripts/demo.sh

clean:
	rm -rf build build-asan demo-output
