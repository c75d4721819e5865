# Two entry points: `make run` and `make test`. Everything else is a step of those.
BUILD     ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS      ?= $(shell nproc)

.PHONY: run test deps frontend native build bench clean unit integration web e2e desktop

deps:
	@scripts/install-deps.sh
	@scripts/npm-install.sh

# The page's command types are written from the shell's command declarations before the page is built.
frontend: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	cmake --build $(BUILD) --target wyk_command_types -j $(JOBS)
	cd frontend && npm run build

native: frontend
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	@scripts/run.sh $(BUILD)

# The test and benchmark builds carry the message view's development gallery, which their checks open.
test bench: export VITE_WYK_DEV_GALLERY := 1

test: build
	@scripts/test.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) frontend/dist
