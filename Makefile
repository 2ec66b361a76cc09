# make demo: build the encoder and record the example; make check: build and
# run every test.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: demo check build configure deps clean

demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target tarnwik
	$(BUILD)/tarnwik -o hello.wav examples/hello.bas
	@echo "wrote hello.wav"

check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

deps:
	.ci/install-deps

clean:
	rm -rf $(BUILD)
