# The two entry points of the README. Each installs what is missing, builds, then runs.
JOBS ?= $(shell nproc)

.PHONY: deps run test build-release build-test clean

deps:
	./scripts/install-deps

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

run: build-release
	./build/release/app/zorvik-app

test: build-test
	cd build/test && ctest --output-on-failure --timeout 300 -j $(JOBS)

clean:
	rm -rf build
