# The two commands: `make run` starts the boot image, `make test` builds
# and runs every test. Both first install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build run test clean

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

clean:
	rm -rf $(BUILD)
