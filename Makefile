# Quick start: `make run` builds and starts the program, `make test` runs the
# whole suite headless. Both install missing Debian/Ubuntu packages first:
# `make run` only what building and running the program need, `make test`
# also what the checks need (scripts/debian-packages.txt).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# The sections of scripts/debian-packages.txt to install, and whether the
# test suite and the benchmarks are built: the checks' targets turn them on
# (target-specific values below, which their prerequisites inherit).
DEPS ?= build
BUILD_TESTS ?= OFF
BUILD_BENCHMARKS ?= OFF
PREFIX ?= /usr/local

.DEFAULT_GOAL := build

.PHONY: deps configure build run test bench install deb deb-check clean test-debian13 bench-debian13 test-windows windows-installer bench-windows

deps:
	./scripts/install-deps.sh $(DEPS)

configure: deps
	cmake -S . -B $(BUILD) -DREELDECK_BUILD_TESTS=$(BUILD_TESTS) -DREELDECK_BUILD_BENCHMARKS=$(BUILD_BENCHMARKS) \
	  $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# VLC is found through VLCPATH; without one, the vlc on the search path plays.
run: build
	VLCPATH="$${VLCPATH:-$$(command -v vlc || true)}" $(BUILD)/bin/reeldeck

test bench deb deb-check: DEPS = build check
test bench deb deb-check: BUILD_TESTS = ON
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Benchmarks, not part of `make test`: each writes its section of
# docs/benchmarks.md under $(BUILD)/bench-data/results (a script its Markdown
# and JSON, a Qt Test program its CSV), and the page is then put together
# from those files (bench/bench_report.py, which says how to add one). The
# first run makes the fixtures (minutes); later runs reuse them.
# bench_user_view.py drives the real program under Xvfb; compare builds with
#   bench/bench_user_view.py --build $(BUILD) --program before=PATH --program after=PATH
BENCHMARKS ?= gui_get memory folder generation decode_levers user_view workers slow_storage memory_limit
# Options for the Python benchmarks, e.g. BENCH_PY_ARGS="--reps 5 --cores 2,16".
BENCH_PY_ARGS ?=
bench: BUILD_BENCHMARKS = ON
bench: build
	cd $(BUILD) && mkdir -p bench-data/results && for b in $(BENCHMARKS); do \
	  if [ -f $(CURDIR)/bench/bench_$$b.py ]; then \
	    /usr/bin/python3 $(CURDIR)/bench/bench_$$b.py --build . $(BENCH_PY_ARGS) || exit 1; \
	  else QT_QPA_PLATFORM=offscreen ./bin/bench_$$b -o -,txt -o bench-data/results/$$b.csv,csv || exit 1; fi; done
	/usr/bin/python3 bench/bench_report.py $(BUILD)/bench-data/results docs/benchmarks.md

# The same on Debian 13, in a chroot made (and kept a week) under
# /var/cache/reeldeck; needs root. See scripts/test-debian13.sh.
test-debian13:
	JOBS=$(JOBS) ./scripts/test-debian13.sh test

bench-debian13:
	JOBS=$(JOBS) BENCHMARKS="$(BENCHMARKS)" BENCH_PY_ARGS="$(BENCH_PY_ARGS)" ./scripts/test-debian13.sh bench

# The program and its Windows suites cross-built with the Qt SDK for Windows
# (unpacked to /opt/qt6-mingw from ../shared/windows) into $(BUILD_WIN), and
# run under Wine in a throw-away prefix. See scripts/test-windows.sh.
BUILD_WIN ?= build-win
test-windows:
	BUILD_WIN=$(BUILD_WIN) JOBS=$(JOBS) ./scripts/test-windows.sh test

# The 64-bit Windows installer of that build, $(BUILD_WIN)/reeldeck-<version>-setup.exe
# (NSIS; see scripts/windows-installer.sh). test-windows makes and tests it too.
windows-installer:
	BUILD_WIN=$(BUILD_WIN) JOBS=$(JOBS) ./scripts/test-windows.sh installer

# The Windows program under Wine opening 15 new 1080p clips, with its bundled
# module and without (bench/bench_windows.py); prints a Markdown table. Options
# e.g. BENCH_WINDOWS_ARGS="--reps 5 --cores 2,4,8,15".
BENCH_WINDOWS_ARGS ?=
bench-windows:
	BUILD_WIN=$(BUILD_WIN) JOBS=$(JOBS) ./scripts/test-windows.sh build
	/usr/bin/python3 bench/bench_windows.py --build $(BUILD_WIN) $(BENCH_WINDOWS_ARGS)

# Installs the program, its OpenCV module, the desktop entry, the icon, the
# AppStream metadata and the manual page.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages reeldeck, reeldeck-libav and reeldeck-opencv, written to $(BUILD)/
deb: build
	cd $(BUILD) && cpack -G DEB

# Installs the packages on this machine with apt-get, runs the installed
# program, purges them and checks that nothing of theirs is left (needs root).
deb-check: deb
	./scripts/deb-check.sh $(BUILD)

clean:
	rm -rf $(BUILD)
