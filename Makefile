# The commands a user needs: `make run` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build test test-sanitize test-tsan bench run clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Unit and fuzz-replay tests under AddressSanitizer and UndefinedBehaviorSanitizer, in their own tree.
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -L 'unit|fuzz'

# The whole suite under ThreadSanitizer, in its own tree (reports in uninstrumented libraries are
# suppressed by tests/tsan.supp; every test has four times its usual time-out).
test-tsan: deps
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_TSAN=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS)
	@cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS)

# The encoding branch benchmark (tee to encoders, both codecs, 720p and 1080p, 1 to 3 streams): one
# table on standard output. Built in its own tree with the benchmarks switched on.
bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target encoding_branch_bench
	@$(BUILD)-bench/bench/encoding_branch_bench

# Corvane on the built-in test pattern and tone until Ctrl-C. Its folders are kept under out/: the
# videos folder (the FLV file and the session logs), its configuration (startup.xml) and its state,
# so the user's own settings are never touched. Only what it runs is built: Corvane with what it
# loads from beside it (the presets, the help client) and Relaunchor, which its relaunch entries
# name; `make test` builds the rest.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target corvane relaunchor
	@mkdir -p out/config out/state
	@printf 'XDG_VIDEOS_DIR="%s"\n' "$(CURDIR)/out" > out/config/user-dirs.dirs
	@XDG_CONFIG_HOME="$(CURDIR)/out/config" XDG_STATE_HOME="$(CURDIR)/out/state" \
	  $(BUILD)/bin/corvane /p resources/profiles/testsource.xml

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-bench
