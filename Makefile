# The two commands: `make run` starts the boot image, `make test` builds
# and runs every test. Both first install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build run test fuzz clean

all: build

setup:
	scripts/setup.sh $(BUILD)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/wine-session.sh $(BUILD) scripts/run-image.sh $(BUILD)

test: build
	scripts/wine-session.sh $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The loader's fuzz target for longer than the test run gives it.
FUZZ_SECONDS ?= 600
fuzz: build
	tests/fuzz/run.sh $(BUILD)/bin/code_file_fuzzer $(BUILD)/target/Code $(BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
