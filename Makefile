# Front door: `make run` builds and starts the driver on the simulated
# synthesizer, `make test` builds everything and runs every test, plainly and
# under AddressSanitizer + UndefinedBehaviorSanitizer.
VARIANT ?= u
# VARIANT=U and VARIANT=V work as well.
V := $(subst U,u,$(subst V,v,$(VARIANT)))
JOBS ?= $(shell nproc)
export JOBS
# Debian's cross compilers and libraries, per architecture.
toolchain_arm64 := cmake/aarch64-linux-gnu.cmake
toolchain_armhf := cmake/arm-linux-gnueabihf.cmake

.PHONY: all build build-asan build-arm64 build-armhf run test bench fuzz package package-arm64 package-armhf \
	package-test install clean

all: build

build:
	@sh tools/install-deps.sh test
	@sh tools/browser-deps.sh build/browser
	@sh tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON

build-asan:
	@sh tools/install-deps.sh test
	@sh tools/browser-deps.sh build-asan/browser
	@sh tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTIRELK_SANITIZE=ON -DBUILD_TESTING=ON

# The four programs for arm64, static: what the arm64 QEMU guest test runs.
build-arm64:
	@sh tools/install-deps.sh arm64
	@sh tools/build.sh build-arm64 -DCMAKE_TOOLCHAIN_FILE=$(toolchain_arm64) -DTIRELK_STATIC=ON \
	  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tirelku tirelkv tirelku-sim tirelkv-sim port_bench

# The same for armhf (32-bit Raspberry Pi OS): what the armhf QEMU guest test runs.
build-armhf:
	@sh tools/install-deps.sh armhf
	@sh tools/build.sh build-armhf -DCMAKE_TOOLCHAIN_FILE=$(toolchain_armhf) -DTIRELK_STATIC=ON \
	  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tirelku tirelkv tirelku-sim tirelkv-sim

# Only what it runs: one program, and only the packages compiling it needs.
run:
	@case "$(V)" in u|v) ;; *) echo "VARIANT must be u or v" >&2; exit 2 ;; esac
	@sh tools/install-deps.sh build
	@sh tools/build.sh build $(if $(wildcard build/CMakeCache.txt),,-DBUILD_TESTING=OFF) -- tirelk$(V)-sim run-fg
	@./build/run-fg ./build/tirelk$(V)-sim $(ARGS)

test: build-arm64 build-armhf build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Every benchmark with its target; a missed target fails the run (after the
# rest have run).
bench: build build-arm64
	bash tools/bench.sh build

# Runs the console fuzzer for FUZZ_SECONDS and the network protocols' for a
# quarter of that (clang, libFuzzer, ASan+UBSan).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz:
	@sh tools/install-deps.sh fuzz
	@CC=clang CXX=clang++ sh tools/build.sh build-fuzz -DTIRELK_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -- fuzz_console fuzz_protocols
	mkdir -p build-fuzz/corpus build-fuzz/corpus-net
	./build-fuzz/fuzz_console -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 -print_final_stats=1 \
	  $(if $(filter-out 1,$(FUZZ_JOBS)),-fork=$(FUZZ_JOBS)) build-fuzz/corpus fuzz/corpus
	./build-fuzz/fuzz_protocols -max_total_time=$$(( $(FUZZ_SECONDS) / 4 + 1 )) -max_len=4096 -timeout=10 -print_final_stats=1 \
	  $(if $(filter-out 1,$(FUZZ_JOBS)),-fork=$(FUZZ_JOBS)) build-fuzz/corpus-net fuzz/corpus-net

# Only the packaging tools and what compiling needs; a tree that make test
# configured keeps its tests.
package:
	@sh tools/install-deps.sh package
	@sh tools/build.sh build $(if $(wildcard build/CMakeCache.txt),,-DBUILD_TESTING=OFF)
	cd build && cpack -G DEB >/dev/null && ls tirelk_*.deb

# The same package for arm64 (a Raspberry Pi, 64-bit Raspberry Pi OS) and
# armhf (32-bit Raspberry Pi OS, the Pi Zero, 1 and 2): the programs
# cross-built against Debian's libraries of that architecture, as the amd64
# package is.
package-arm64 package-armhf: package-%:
	@sh tools/install-deps.sh $*
	@sh tools/install-deps.sh package
	@sh tools/build.sh build-$*-deb -DCMAKE_TOOLCHAIN_FILE=$(toolchain_$*) -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cd build-$*-deb && cpack -G DEB >/dev/null && ls tirelk_*_$*.deb

# Checks the three packages; installs the amd64 one into a private root, runs
# it, removes it.
package-test: package package-arm64 package-armhf
	@sh tools/install-deps.sh package man-db groff-base qemu-user
	@sh tools/install-deps.sh browser
	@sh tools/browser-deps.sh build/browser
	sh tools/package-test.sh

install:
	@sh tools/install-deps.sh build
	@sh tools/build.sh build $(if $(wildcard build/CMakeCache.txt),,-DBUILD_TESTING=OFF)
	cmake --install build

clean:
	rm -rf build build-asan build-fuzz build-arm64 build-arm64-deb build-armhf build-armhf-deb
