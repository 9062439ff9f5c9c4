# Front door: `make run` starts the driver on the simulated synthesizer,
# `make test` builds everything and runs every test, plainly and under
# AddressSanitizer + UndefinedBehaviorSanitizer.
VARIANT ?= u
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test bench package package-test install clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTIRELK_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)

run: build
	./build/tirelk$(VARIANT)-sim $(ARGS)

test: build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

bench: build
	./build/bench_retune
	./build/dwell_bench ./build/tirelku-sim

package: build
	cd build && cpack -G DEB

# Installs the package, runs the installed programs, removes it (root only).
package-test: package
	sh tools/package-test.sh

install: build
	cmake --install build

clean:
	rm -rf build build-asan
