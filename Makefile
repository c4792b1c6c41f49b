# Thin wrapper over the CMake presets.
.PHONY: all build demo test test-asan clean

all: build

build:
	cmake --preset default
	cmake --build --preset default

test: build
	ctest --preset default

test-asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

demo: build
	./scripts/demo.sh

clean:
	rm -rf build build-asan demo-output
