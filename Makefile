# The two commands: `make run` starts the boot image, `make test` builds
# and runs every test. Both first install what is missing. `make fuzz`
# runs the fuzzers of the readers and the loader longer than the tests do,
# `make stress` the kernel's lock stress test, `make mutants` the mutation
# campaign of the loader, `make bench` every benchmark and the one table of
# their figures against their peers (bench/README.md), `make soak` all of
# the long runs one after the other with one table of what they saw.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build run test fuzz stress mutants bench soak clean

all: build

setup:
	scripts/setup.sh $(BUILD)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Unattended, with its message boxes on the terminal, unless DISPLAY names a
# display of the user's; it ends by saying what its exit code means. It
# builds only what it runs, quietly; USE=dir (an absolute path) is passed
# to the image as /USE, where code files are looked for first.
USE ?=
run:
	@scripts/setup.sh $(BUILD)
	@scripts/build-for-run.sh $(BUILD) $(JOBS)
	@USE="$(USE)" scripts/run-image.sh $(BUILD)

test: build
	scripts/wine-session.sh $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The fuzzers of the COFF and archive readers, the code-file reader and the
# loader's engine, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 300
# Each says how far it is every 10 seconds (scripts/with-progress.sh).
fuzz: build
	scripts/with-progress.sh "fuzz object" $(FUZZ_SECONDS) tests/fuzz/run.sh $(BUILD) object $(FUZZ_SECONDS)
	scripts/with-progress.sh "fuzz code_file" $(FUZZ_SECONDS) tests/fuzz/run.sh $(BUILD) code_file $(FUZZ_SECONDS)
	scripts/with-progress.sh "fuzz loader" $(FUZZ_SECONDS) tests/fuzz/run.sh $(BUILD) loader $(FUZZ_SECONDS)

# The lock stress test for STRESS_SECONDS; its watchdog ends a hung run
# half a minute after that.
STRESS_SECONDS ?= 300
stress: build
	VT_STRESS_SECONDS=$(STRESS_SECONDS) scripts/with-progress.sh stress $(STRESS_SECONDS) scripts/wine-session.sh $(BUILD) scripts/wine-run.sh \
	  $(BUILD)/target/tests/image/KernelTests.exe --gtest_filter=LockStress.*

# The mutation campaign of the shell and the sample modules for
# MUTANT_SECONDS, MUTANT_JOBS images at a time, from MUTANT_SEED.
MUTANT_SECONDS ?= 600
MUTANT_JOBS ?= 4
MUTANT_SEED ?= 1
mutants: build
	scripts/wine-session.sh $(BUILD) tests/mutants/campaign.sh scripts/wine-run.sh $(BUILD)/target/boot \
	  $(BUILD)/target/Code/Sample.kmc $(BUILD)/bin/mutants $(MUTANT_SEED) --seconds $(MUTANT_SECONDS) $(MUTANT_JOBS)

# Every benchmark in bench/, each under a time limit of BENCH_LIMIT seconds
# and saying how far it is every 10 seconds, then one table of all of them.
bench: build
	bench/run.sh $(BUILD)

# The lock stress, the collector stress, the fuzzers, the trap soak and a
# long shell session, SOAK_MINUTES in all (docs/reliability.md).
SOAK_MINUTES ?= 30
soak: build
	scripts/wine-session.sh $(BUILD) tests/soak/soak.sh $(BUILD) $$(( $(SOAK_MINUTES) * 60 ))

clean:
	rm -rf $(BUILD)
