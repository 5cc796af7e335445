# The commands a user needs: `make run` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build test run clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@mkdir -p out
	@if [ -x $(BUILD)/bin/corvane ]; then $(BUILD)/bin/corvane /p resources/profiles/testsource.xml; \
	 else echo "The command-line program is not built yet: 'make test' runs what exists."; fi

clean:
	rm -rf $(BUILD)
