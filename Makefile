# The two entry points of the README. Each installs what is missing, builds, then runs.
JOBS ?= $(shell nproc)

.PHONY: deps run test build-app build-release build-test clean

deps:
	./scripts/install-deps

# The program as it ships (zorvik-app, zorvik-mcp and the pages) and the benchmarks, without
# tests. `make run` builds only the program.
configure-release = cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DZORVIK_TESTS=OFF -DZORVIK_BENCHMARKS=ON

build-app: deps
	$(configure-release)
	cmake --build build/release -j $(JOBS) --target zorvik-app

build-release: deps
	$(configure-release)
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=ON -DZORVIK_RELEASE_JOBS=$(JOBS)
	cmake --build build/test -j $(JOBS)

# Without a display the program runs under a virtual one (and its own session bus), so that
# its engine and local API serve; WebKit then draws without GPU buffers.
run: build-app
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  exec ./build/release/app/zorvik-app; \
	else \
	  echo "make run: no display found; starting zorvik-app under a virtual display (xvfb-run)"; \
	  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
	    exec dbus-run-session -- xvfb-run -a ./build/release/app/zorvik-app; \
	fi

test: build-test
	cd build/test && ctest --output-on-failure --timeout 300 -j $(JOBS)

clean:
	rm -rf build
