# Drives CMake + Ninja. See README.md.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all deps run test test-asan test-tsan bench bench-build release clean format

all: release

deps:
	@scripts/install-deps

build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=asan -DQV_WERROR=ON

build/tsan/build.ninja: | deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=tsan -DQV_WERROR=ON

build/release/build.ninja: | deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BENCH=ON

# The voice chat in this terminal. Without a backend address it starts the local stand-in;
# options go through RUN_ARGS, e.g. make run RUN_ARGS="--backend https://chat.example.org"
run: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target quarnel-voice
	build/release/tools/voice_terminal/quarnel-voice $(RUN_ARGS)

# All tests under ASan + UBSan, then the engine's stress tests under TSan.
test: deps test-asan test-tsan

test-asan: build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) --timeout 900

test-tsan: build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) --timeout 900 -L stress --no-tests=ignore

release: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# The benchmarks of the release tree, built but not run (CI), with whatever peers exist.
bench-build: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target benchmarks

bench:
	@scripts/install-deps --bench
	$(MAKE) release
	@scripts/run-benchmarks build/release

clean:
	rm -rf build

format:
	find engine platform GameAsset tests tools bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i
