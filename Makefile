# Glowmoth: thin wrapper around CMake.
#
#   make run     build (release) and play the show in a window
#   make test    build with ASan/UBSan (warnings are errors) and run the whole test suite
#   make bench   build the benchmarks (release) and run them
#   make fuzz    build the libFuzzer targets (clang) and run each for FUZZ_SECONDS
#   make video   build (release) and render the show to VIDEO_DIR (show.mp4, captions)
#   make narration  time every passage of the script and rewrite show/NARRATION.md
#   make listen  play the show into a private PulseAudio server, idle and with
#                one core kept busy, and time every passage as it was heard
#   make install    build (release) and install under PREFIX (default /usr/local; DESTDIR is honoured)
#   make package    build the Debian package glowmoth_VERSION_ARCH.deb into this folder
#
# Each target first installs whatever Debian packages are missing.

JOBS          ?= $(shell nproc)
RELEASE_DIR   ?= build/release
TEST_DIR      ?= build/test
BENCH_DIR     ?= build/bench
FUZZ_DIR      ?= build/fuzz
FUZZ_SECONDS  ?= 30
VIDEO_DIR     ?= build/video
PACKAGE_DIR   ?= build/package
PREFIX        ?= /usr/local
CTEST_ARGS    ?=

.PHONY: all deps build run test bench fuzz video narration listen install package clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DGLOWMOTH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/bin/glowmoth w

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DGLOWMOTH_SANITIZE=ON -DGLOWMOTH_TESTS=ON -DGLOWMOTH_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS); status=$$?; \
	  $(CURDIR)/scripts/skipped-tests.sh .; exit $$status

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DGLOWMOTH_TESTS=OFF -DGLOWMOTH_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks.sh $(BENCH_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLOWMOTH_TESTS=OFF -DGLOWMOTH_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

video: build
	cd $(RELEASE_DIR)/bin && ./glowmoth-render -o $(abspath $(VIDEO_DIR))

narration: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DGLOWMOTH_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target glowmoth-script glowmoth-speechtime
	scripts/narration-table.sh $(RELEASE_DIR) > show/NARRATION.md

# LISTEN_DRIVER=pulse plays through SDL audio's PulseAudio driver, alsa through
# SDL's ALSA driver and ALSA's pulse plugin, instead of the voice's own stream.
LISTEN_DRIVER ?= libpulse
listen: build
	@status=0; \
	for busy in "" --busy; do \
	  scripts/with-pulse.sh $(RELEASE_DIR)/bin/glowmoth-listen --driver $(LISTEN_DRIVER) \
	    --show $(RELEASE_DIR)/bin/glowmoth --check $$busy || status=1; \
	done; exit $$status

install: build
	cmake --install $(RELEASE_DIR)

# Debian's hardening flags, all of them, as a Debian build would pass them;
# the programs are stripped in the package and get their archive back
# (cmake/Install.cmake).
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

package: deps
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DGLOWMOTH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  "-DCMAKE_C_FLAGS=$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CFLAGS)" \
	  "-DCMAKE_CXX_FLAGS=$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(BUILDFLAGS) LDFLAGS)"
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	rm -f glowmoth_*.deb $(PACKAGE_DIR)/glowmoth_*.deb
	cd $(PACKAGE_DIR) && cpack -G DEB
	cp $(PACKAGE_DIR)/glowmoth_*.deb .
	@ls -l glowmoth_*.deb

clean:
	rm -rf build
