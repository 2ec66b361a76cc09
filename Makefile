# make demo: build and record the example; make check: build and run every test.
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
