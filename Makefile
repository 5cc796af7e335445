# The commands a user needs: `make run` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build test test-sanitize run clean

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

run: build
	@mkdir -p out
	@if [ -x $(BUILD)/bin/corvane ]; then $(BUILD)/bin/corvane /p resources/profiles/testsource.xml; \
	 else echo "The command-line program is not built yet: 'make test' runs what exists."; fi

clean:
	rm -rf $(BUILD) $(BUILD)-asan
