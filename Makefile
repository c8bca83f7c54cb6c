# Front for the CMake build; everything lands in build/.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all build bootstrap run test bench fuzz install format clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/doorhost local

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzz targets, built with clang in their own tree and run FUZZ_SECONDS each; not part of test.
fuzz: bootstrap
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang and its libFuzzer runtime:" \
	  "apt-get install clang libclang-rt-dev (or libclang-rt-14-dev)" >&2; exit 1; }
	@cmake -S . -B $(FUZZ_BUILD) -DZVK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Every benchmark in turn, then the summary of their "target:" lines: each target, the figure and
# whether it is met, with the machine's load before and after (the figures move with it).
bench: build
	@scripts/bootstrap scripts/packages/bench/*.txt
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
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
	rm -rf $(BUILD) $(FUZZ_BUILD)
