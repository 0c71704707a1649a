# Quick start: `make run` builds and starts the program, `make test` runs the
# whole suite headless. Both install missing Debian/Ubuntu packages first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX ?= /usr/local

.DEFAULT_GOAL := build

.PHONY: deps configure build run test bench install clean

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
# the same figures as JSON and Markdown under $(BUILD)/bench-data/results;
# docs/benchmarks.md is then put together from those files. The first run
# makes the fixtures (minutes); later runs reuse them. bench_user_view.py
# drives the real program under Xvfb; compare builds with
#   bench/bench_user_view.py --build $(BUILD) --program before=PATH --program after=PATH
BENCHMARKS ?= gui_get memory folder generation user_view
# Options for the Python benchmarks, e.g. BENCH_PY_ARGS="--reps 5 --cores 2,16".
BENCH_PY_ARGS ?=
bench: build
	cd $(BUILD) && for b in $(BENCHMARKS); do \
	  if [ -f $(CURDIR)/bench/bench_$$b.py ]; then \
	    /usr/bin/python3 $(CURDIR)/bench/bench_$$b.py --build . $(BENCH_PY_ARGS) || exit 1; \
	  else QT_QPA_PLATFORM=offscreen ./bin/bench_$$b || exit 1; fi; done
	/usr/bin/python3 bench/benchmarks_page.py $(BUILD)/bench-data/results docs/benchmarks.md

# Installs the program, its OpenCV module, the desktop entry and the icon.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
