# The front door. Every target builds what it needs first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# WERROR=ON: warnings are errors (CI sets it; a plain build keeps them warnings).
WERROR ?= OFF

.PHONY: all build test demo install bench test-sanitize fuzz clean

all: build

$(BUILD)/CMakeCache.txt:
	@scripts/deps.sh build test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARDELUNE_WERROR=$(WERROR)

build: $(BUILD)/CMakeCache.txt
	@scripts/deps.sh build test
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The demo's output alone: the build runs quietly and shows its log only when it fails.
demo:
	@log=$$(mktemp); \
	if $(MAKE) --no-print-directory build BUILD=$(BUILD) JOBS=$(JOBS) >"$$log" 2>&1; then \
	  rm -f "$$log"; \
	else \
	  cat "$$log"; rm -f "$$log"; echo "make demo: the build failed" >&2; exit 1; \
	fi
	@scripts/demo.sh $(BUILD) $(ARGS)

# make install DESTDIR=dir PREFIX=/usr: the library in PREFIX/lib/x86_64-linux-gnu/jni, the jar in
# PREFIX/share/java (CMake's install rules).
install: build
	DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@scripts/deps.sh bench
	cmake -S . -B $(BUILD) -DVARDELUNE_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@scripts/bench.sh $(BUILD)

test-sanitize:
	@scripts/deps.sh build test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDELUNE_SANITIZE=ON \
	  -DVARDELUNE_WERROR=$(WERROR)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -L native

fuzz:
	@scripts/deps.sh build test fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDELUNE_FUZZ=ON \
	  -DVARDELUNE_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
