# Quick start: `make run` builds and starts the program, `make test` runs the
# whole suite headless. Both install missing Debian/Ubuntu packages first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX ?= /usr/local

.DEFAULT_GOAL := build

.PHONY: deps configure build run test bench install clean test-debian13 bench-debian13

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/reeldeck

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Benchmarks, not part of `make test`: each prints Markdown tables and writes
# the same figures as JSON under $(BUILD)/bench-data/results. The first run
# makes the fixtures (minutes); later runs reuse them.
BENCHMARKS ?= gui_get memory folder generation
bench: build
	cd $(BUILD) && for b in $(BENCHMARKS); do QT_QPA_PLATFORM=offscreen ./bin/bench_$$b || exit 1; done

# The same on Debian 13, in a chroot made (and kept a week) under
# /var/cache/reeldeck; needs root. See scripts/test-debian13.sh.
test-debian13:
	JOBS=$(JOBS) ./scripts/test-debian13.sh test

bench-debian13:
	JOBS=$(JOBS) BENCHMARKS="$(BENCHMARKS)" ./scripts/test-debian13.sh bench

# Installs the program, its OpenCV module, the desktop entry and the icon.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
