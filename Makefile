# The two commands of the README: `make demo` and `make test`.  Each installs
# the Debian packages that are missing, configures, builds, then does its job.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all deps build test sanitize demo bench clean fuzz fuzz-short

all: build

deps:
	@./tools/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVISTARELLE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

demo: build
	@./tools/make_demo.sh $(BUILD)

bench: build
	@./bench/run_bench.sh $(BUILD)

# Every fuzz target (clang, libFuzzer, ASan, UBSan; built in build-fuzz/) for
# FUZZ_SECONDS each; prints executions, coverage and findings per target and
# fails when any target found something.
fuzz:
	@./tools/install_deps.sh fuzz
	@./fuzz/run_fuzz.sh $(FUZZ_SECONDS)

# The brief run of CI: 20 seconds a target.
fuzz-short:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) demo
