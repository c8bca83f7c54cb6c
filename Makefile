# Front for the CMake build (Ninja); everything lands in build/. Each command installs and builds
# only what it needs: `make run` the door and doorhost, `make install` the programs, `make test`
# and `make build` everything. WEB=off builds doorhost without its web pages (no Node.js).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 60
SANITIZE_BUILD ?= build-asan
WEB ?=

# The package lists each command needs (scripts/packages/NAME.txt); web only when the tree builds
# the web pages.
cached_web := $(shell sed -n 's/^ZVK_WEB:[A-Z]*=//p' $(BUILD)/CMakeCache.txt 2>/dev/null)
effective_web := $(if $(WEB),$(WEB),$(if $(cached_web),$(cached_web),on))
web_wanted := $(if $(filter off OFF,$(effective_web)),,web)
run_lists = build door $(web_wanted)
program_lists = $(run_lists) viewer
door_targets = doorhost zvkline_pex

.PHONY: all build bootstrap run test sanitize bench fuzz clang install deb format clean

all: build

bootstrap:
	@scripts/bootstrap

build:
	@scripts/bootstrap
	@scripts/configure $(BUILD) all '$(WEB)'
	@cmake --build $(BUILD) -j $(JOBS)

run:
	@scripts/bootstrap $(run_lists)
	@scripts/configure $(BUILD) door '$(WEB)'
	@cmake --build $(BUILD) -j $(JOBS) --target $(door_targets)
	$(BUILD)/doorhost local

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a tree of
# its own. Every process a test starts writes what the sanitizers find into one folder, so that a
# finding fails the run even in a process whose test does not look at how it ended; leaks inside
# libdbus (SDL's, kept for the life of the process) are the only ones let through.
sanitize:
	@scripts/bootstrap
	@mkdir -p $(SANITIZE_BUILD)
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DZVK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  >$(SANITIZE_BUILD)/configure.log 2>&1 || { cat $(SANITIZE_BUILD)/configure.log >&2; exit 1; }
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@reports=$(CURDIR)/$(SANITIZE_BUILD)/sanitizer-reports; rm -rf $$reports; mkdir -p $$reports; \
	  export ASAN_OPTIONS=log_path=$$reports/asan:detect_leaks=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	    UBSAN_OPTIONS=log_path=$$reports/ubsan:print_stacktrace=1:halt_on_error=1; \
	  status=0; (cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	  if [ -n "$$(ls -A $$reports)" ]; then \
	    for report in $$reports/*; do echo "== $$report"; cat "$$report"; done >&2; \
	    echo "sanitize: the sanitizers reported the findings above" >&2; status=1; fi; \
	  exit $$status

# The fuzz targets, built with clang in their own tree and run FUZZ_SECONDS each; not part of test.
fuzz:
	@scripts/bootstrap build door fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DZVK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# relinfo built with clang in its own tree, its sources against libc++ too, and its outputs
# against the GCC build's; CI runs it after test.
clang: build
	@scripts/bootstrap build viewer clang
	@scripts/clang_check $(CLANG_BUILD) $(BUILD)/relinfo $(JOBS)

# The programs, the plug-in, the manual pages, the documentation and the systemd unit.
install:
	@scripts/install_check "$(DESTDIR)" "$(PREFIX)"
	@scripts/bootstrap $(program_lists)
	@scripts/configure $(BUILD) programs '$(WEB)'
	@cmake --build $(BUILD) -j $(JOBS) --target $(door_targets) relinfo
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages, built by debhelper from debian/ in $(BUILD)/deb and checked by lintian.
deb:
	@scripts/bootstrap $(program_lists) deb
	@JOBS=$(JOBS) scripts/deb $(BUILD)/deb

# Every benchmark in turn, then the summary of their "target:" lines: each target, the figure and
# whether it is met, with the machine's load before and after (the figures move with it).
bench: build
	@scripts/bootstrap bench
	@scripts/bench_telnetd $(BUILD)
	@scripts/bench_sshd $(BUILD)
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@log=$(BUILD)/bench.log; failed=$(BUILD)/bench.failed; : > $$log; : > $$failed; \
	  echo "load before: $$(cut -d' ' -f1-3 /proc/loadavg) on $$(nproc) cores" | tee -a $$log; \
	  for b in $(BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then \
	    { "$$b" || echo "$$b" >> $$failed; } 2>&1 | tee -a $$log; fi; done; \
	  echo "load after: $$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a $$log; \
	  echo; echo "Summary"; \
	  grep '^target: ' $$log | sed 's/^target: //' | \
	    awk -F' [|] ' '{ printf "  %-62s %-30s %-16s %s\n", $$1, $$2, $$3, $$4 }'; \
	  if [ -s $$failed ]; then echo "failed: $$(cat $$failed)"; exit 1; fi

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(CLANG_BUILD) $(SANITIZE_BUILD)
