# Entry points for people and CI. `make test` is the test command; `make run` starts the program
# on the sample folder www/ (or on FOLDER=...).
BUILD ?= build
JOBS ?= $(shell nproc)
# The port and the folder `make run` serves.
PORT ?= 8080
FOLDER ?=
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make run` builds the program alone, without the tests, in a folder of its own.
RUN_BUILD ?= build-run
# `make package` builds the program alone for the Debian package, in a folder of its own.
PACKAGE_BUILD ?= build-package
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 300

# The fuzz targets built with clang, run once over their seeds and then fuzzed for 10 s each
# (fuzz/run.sh fuzzes for longer).
FUZZ_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTOLVEX_FUZZ=ON \
    -DTOLVEX_TESTS=OFF -DTOLVEX_WITH_QT=OFF

# Sanitizer runs: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests (label "threaded") and the whole program under load and faults (label "load")
# under ThreadSanitizer.
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizer/tsan.supp

# The Windows program, cross-compiled with mingw-w64 (headless window for now), and its tests
# under Wine.
WIN_BUILD ?= build-win
WIN_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVEX_WITH_QT=OFF -DTOLVEX_WIN32_WINDOW=ON

.PHONY: all deps deps-run deps-package deps-windows build package test format-check test-plain \
    test-asan test-tsan test-fuzz test-package test-windows test-wordpress windows \
    windows-installer run clean

all: build

deps:
	@scripts/install-deps.sh test

deps-run:
	@scripts/install-deps.sh run

deps-package:
	@scripts/install-deps.sh package

deps-windows:
	@scripts/install-deps.sh windows

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DTOLVEX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# The format check first: it takes a second, and a difference fails the gate before the builds.
test: format-check test-plain test-asan test-tsan test-fuzz test-package test-windows

# The tracked C++ files against the repository's .clang-format, changing nothing: fails on the
# first difference it names (scripts/format.sh makes the changes).
format-check:
	git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

test-plain: build
	$(CTEST) --test-dir $(BUILD)

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir build-asan

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=thread -DTOLVEX_WITH_QT=OFF
	cmake --build build-tsan -j $(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir build-tsan -L 'threaded|load'

test-fuzz: deps
	cmake -S . -B build-fuzz -G Ninja $(FUZZ_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target tolvex_fuzz_targets
	$(CTEST) --test-dir build-fuzz/fuzz -L fuzz

# The Debian package, $(PACKAGE_BUILD)/tolvex_<version>_amd64.deb, of the RelWithDebInfo build
# (or of the build CMAKE_FLAGS asks for), without its debugging information. A unity build, as
# `make run`'s: a third of the time, and the package test keeps every source file fit for one.
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja $(CMAKE_FLAGS) -DTOLVEX_TESTS=OFF -DCMAKE_UNITY_BUILD=ON
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package

# The package built from a copy of the repository's files inside a minimal Debian 12 that has
# nothing but what `scripts/install-deps.sh package` installs, then installed, run and removed in
# another (minutes: it downloads both systems, the compilers and the Qt libraries). Made in
# $(BUILD)/package-test.
test-package:
	tests/package/install_test.sh $(BUILD)

# WordPress served by the program, driven with plain HTTP from its install to its cron, with a
# private MariaDB (tests/wordpress/wordpress_test.py). Not part of `make test`: it takes a few
# minutes, of which a scheduled post's minute, and starts a database server.
test-wordpress: build
	@scripts/install-deps.sh wordpress
	tests/wordpress/wordpress_test.py $(BUILD)/tolvex

# $(WIN_BUILD)/tolvex.exe (no DLL needed beside it) and the release,
# $(WIN_BUILD)/tolvex-<version>-windows.zip: the program, the read-me, the sample folder www\
# and an empty php\ folder with a note on where php-cgi.exe goes.
windows: deps-windows
	cmake -S . -B $(WIN_BUILD) -G Ninja $(WIN_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target tolvex windows-zip

# $(WIN_BUILD)/tolvex-<version>-setup.exe, from Debian's nsis package: the release installed
# for the user, with a Start-menu entry and an uninstaller.
windows-installer: deps-windows
	@command -v makensis >/dev/null || (echo "makensis is missing: apt-get install nsis" >&2; exit 1)
	cmake -S . -B $(WIN_BUILD) -G Ninja $(WIN_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target windows-installer

# The platform layer's Windows side and the program itself under Wine (curl from the Linux side,
# the php-cgi.exe stand-in, batch files through Wine's cmd, the crash restart).
test-windows: deps-windows
	cmake -S . -B $(WIN_BUILD) -G Ninja $(WIN_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)
	scripts/test-windows.sh $(WIN_BUILD) $(JOBS)

# Only the program, and only what building and running it needs (the Qt window where a display
# is at hand): a unity Release build, one compile per library and no debugging information, so
# a fresh machine serves in well under a minute.
run: deps-run
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF \
	    -DCMAKE_UNITY_BUILD=ON
	cmake --build $(RUN_BUILD) -j $(JOBS) --target tolvex
	@scripts/run-sample.sh $(RUN_BUILD) $(PORT) "$(FOLDER)"

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(PACKAGE_BUILD) build-asan build-tsan build-fuzz $(WIN_BUILD) run
