# Echolyte: `make run` starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Rebuilds reuse earlier compiles when ccache is installed (optional).
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_ARGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
endif

.PHONY: deps configure build test run bench sandbox tsan clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@$(BUILD)/bin/echolyte

bench: deps
	@scripts/bench-report

sandbox: build
	@$(BUILD)/bin/echolyte --sandbox

# Thread-sanitised build of the concurrency tests (the test executables labelled concurrency).
TSAN_TARGETS ?= echolyte_core_tests echolyte_http_tests echolyte_trading_tests \
                echolyte_journal_tests
tsan: deps
	@cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L concurrency

clean:
	rm -rf $(BUILD) build-tsan build-release
