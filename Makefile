# The two commands of the README: `make demo` and `make test`.  Each installs
# the Debian packages that are missing, configures, builds, then does its job.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all deps build test sanitize tsan demo bench package clean fuzz fuzz-short browser-test screenshots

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

# The threaded parts (walk, worker pool, thumbnails, decoder budget, the
# dialog's run) under ThreadSanitizer, in build-tsan/.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVISTARELLE_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target catalogue_test thumbnail_test sized_image_test mosaix mosaix2
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
	  -R '^(WalkTest|WorkPoolTest|ThumbnailTest|DecoderBudgetTest|CatalogueRunTest|FreshnessTest|SizedWalkTest|SizedImageTest)\.'

demo: build
	@./tools/make_demo.sh $(BUILD)

# The pages for today's screens (vinedex --style 5, mosaix -s 5) in headless
# Chromium at a phone's width, light and dark: no sideways scroll, the title
# shown; style 5's viewer driven by script: counter, facts, keys, Back
# (tools/check_pages.sh).
browser-test: build
	@./tools/install_deps.sh browser
	@./tools/check_pages.sh $(BUILD)

# The README's two pictures of the demo, phone and desktop, made again in
# docs/ (tools/make_screenshots.sh).
screenshots: demo
	@./tools/install_deps.sh browser
	@./tools/make_screenshots.sh

bench: build
	@./tools/install_deps.sh bench
	@./bench/run_bench.sh $(BUILD)

# A Debian package of the programs, man pages and example templates:
# $(BUILD)/vistarelle_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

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
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) demo
