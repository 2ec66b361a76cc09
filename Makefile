# Set-up on a fresh Debian machine: `make demo` or `make check`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: demo check build deps clean

demo: build
	$(BUILD)/tarnwik -o hello.wav examples/hello.bas
	@echo "wrote hello.wav"

check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

deps:
	.ci/install-deps

clean:
	rm -rf $(BUILD)
