# Echolyte: `make run` starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Every build compiles through ccache when it is installed (scripts/install-deps installs it).
# Looked up when a build configures, after deps ran; an empty launcher (no ccache) clears one
# an earlier configure set. Paths are hashed relative to this tree, and the directory the
# compiler ran in is not hashed (it is only in the debug info), so a clone in another folder
# reuses the compiles of this one.
LAUNCHER = -DCMAKE_CXX_COMPILER_LAUNCHER=$(shell command -v ccache 2>/dev/null)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps configure build test run bench soak sandbox asan tsan fuzz lint lint-size clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(LAUNCHER) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@$(BUILD)/bin/echolyte

bench: deps
	@BENCH_CMAKE_ARGS="$(LAUNCHER)" scripts/bench-report

# The soak (not part of make test): a live run against the sandbox market for SOAK_MINUTES
# minutes of SOAK_MINUTE_S seconds each (60 x 15 s: an hour at four times the pace) at
# SOAK_PACE fills per second, with a fault every minute; prints a summary block. SOAK_MINUTES=3
# is a quick check.
SOAK_MINUTES ?= 60
SOAK_MINUTE_S ?= 15
SOAK_PACE ?= 10
soak: configure
	@cmake --build $(BUILD) -j $(JOBS) --target echolyte_soak
	@SOAK_MINUTES=$(SOAK_MINUTES) SOAK_MINUTE_S=$(SOAK_MINUTE_S) SOAK_PACE=$(SOAK_PACE) \
		$(BUILD)/bin/echolyte_soak

sandbox: build
	@$(BUILD)/bin/echolyte --sandbox

# Sanitizer builds. Their suppressions (sanitizers/) name uninstrumented third-party libraries
# only, each with its reason; a report from our own code is a failure. The instrumented code
# runs several times slower, so the worker waits a little longer for the rest of a
# transaction's fills (ECHOLYTE_FILL_SETTLE_S) than the 2 ms it needs in a normal build.
SAN_ENV = QT_QPA_PLATFORM=offscreen ECHOLYTE_FILL_SETTLE_S=0.02 \
	ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/sanitizers/ubsan.supp \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$(CURDIR)/sanitizers/tsan.supp

# AddressSanitizer + UndefinedBehaviorSanitizer: builds and runs every test (ASAN_TARGETS and
# ASAN_LABELS, a ctest label regex, narrow it down).
ASAN_TARGETS ?= all
ASAN_LABELS ?=
asan: deps
	@cmake --preset asan $(LAUNCHER) $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target $(ASAN_TARGETS)
	@cd build-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 \
		$(if $(ASAN_LABELS),-L '$(ASAN_LABELS)')

# ThreadSanitizer: the concurrency tests of core, HTTP and trading, the engine and end-to-end.
TSAN_TARGETS ?= echolyte_core_tests echolyte_http_tests echolyte_trading_tests \
	echolyte_journal_tests echolyte_engine_tests echolyte_e2e_tests echolyte
TSAN_LABELS ?= concurrency|engine|e2e
# Starts the program while its own simulated market runs on threads: Qt starts the child with a
# vfork-style clone that shares the parent's stack until exec, which ThreadSanitizer cannot follow
# (it reports the child's writes as races on the parent's stack). The other runs of the program
# as a process are checked.
TSAN_EXCLUDE ?= HeadlessProcess\.SavedSettingsWithSecretsFromTheEnvironment
tsan: deps
	@cmake --preset tsan $(LAUNCHER) $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && $(SAN_ENV) ctest --output-on-failure --timeout 900 -L '$(TSAN_LABELS)' \
		$(if $(TSAN_EXCLUDE),-E '$(TSAN_EXCLUDE)')

# libFuzzer over every parser of outside data, FUZZ_SECONDS each, from the checked-in seeds.
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

# Static checks: the layering (scripts/lint-layers) and clang-tidy with .clang-tidy over the
# sources of the libraries and programs (not the tests or benchmarks), two files at a time; a
# file is checked again only when it or a header it includes changed (scripts/lint-tidy).
# Fails on any finding.
lint: build
	@scripts/install-deps --lint
	@scripts/lint-layers .
	@scripts/lint-tidy $(BUILD)

# The functions longer than 80 lines outside sim/ and the tests; a list to read, never a failure.
lint-size: build
	@scripts/install-deps --lint
	@scripts/lint-tidy $(BUILD) --size

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-release
