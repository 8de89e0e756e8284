# The two commands: `make run` starts the boot image, `make test` builds
# and runs every test. Both first install what is missing. `make fuzz`
# runs the fuzzers of the readers and the loader longer than the tests do,
# `make stress` the kernel's lock stress test, `make soak` all of the long
# runs one after the other with one table of what they saw.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build run test fuzz stress soak clean

all: build

setup:
	scripts/setup.sh $(BUILD)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Unattended, with its message boxes on the terminal, unless DISPLAY names a
# display of the user's; it ends by saying what its exit code means.
run: build
	@scripts/run-image.sh $(BUILD)

test: build
	scripts/wine-session.sh $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The fuzzers of the COFF and archive readers, the code-file reader and the
# loader's engine, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 300
fuzz: build
	tests/fuzz/run.sh $(BUILD) object $(FUZZ_SECONDS)
	tests/fuzz/run.sh $(BUILD) code_file $(FUZZ_SECONDS)
	tests/fuzz/run.sh $(BUILD) loader $(FUZZ_SECONDS)

# The lock stress test for STRESS_SECONDS; its watchdog ends a hung run
# half a minute after that.
STRESS_SECONDS ?= 300
stress: build
	VT_STRESS_SECONDS=$(STRESS_SECONDS) scripts/wine-session.sh $(BUILD) scripts/wine-run.sh \
	  $(BUILD)/target/tests/image/KernelTests.exe --gtest_filter=LockStress.*

# The lock stress, the collector stress, the fuzzers, the trap soak and a
# long shell session, SOAK_MINUTES in all (docs/reliability.md).
SOAK_MINUTES ?= 30
soak: build
	scripts/wine-session.sh $(BUILD) tests/soak/soak.sh $(BUILD) $$(( $(SOAK_MINUTES) * 60 ))

clean:
	rm -rf $(BUILD)
