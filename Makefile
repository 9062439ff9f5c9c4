# Front door: `make run` starts the driver on the simulated synthesizer,
# `make test` builds everything and runs every test, plainly and under
# AddressSanitizer + UndefinedBehaviorSanitizer.
VARIANT ?= u
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test bench fuzz package package-test install clean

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

# Runs the console fuzzer for FUZZ_SECONDS (clang, libFuzzer, ASan+UBSan).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DTIRELK_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-fuzz --target fuzz_console -j $(JOBS)
	mkdir -p build-fuzz/corpus
	./build-fuzz/fuzz_console -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 -print_final_stats=1 \
	  $(if $(filter-out 1,$(FUZZ_JOBS)),-fork=$(FUZZ_JOBS)) build-fuzz/corpus fuzz/corpus

package: build
	cd build && cpack -G DEB

# Installs the package, runs the installed programs, removes it (root only).
package-test: package
	sh tools/package-test.sh

install: build
	cmake --install build

clean:
	rm -rf build build-asan
