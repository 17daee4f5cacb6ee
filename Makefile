# The front door. Every target builds what it needs first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# Maven and Gradle find the local repository under Java's user.home, which the JVM takes from the
# password database and not from $HOME (they differ under sudo, in containers and for service
# accounts): ask the JVM, and fall back on $HOME only where no java answers.
JAVA_USER_HOME = $(shell java -XshowSettings:properties -version 2>&1 | sed -n 's/^ *user\.home = //p')
MAVEN_REPO ?= $(or $(JAVA_USER_HOME),$(HOME))/.m2/repository
# WERROR=ON: warnings are errors (CI sets it; a plain build keeps them warnings).
WERROR ?= OFF
# The AVX-512 kernel's tests under full-system emulation: AUTO where this CPU lacks AVX-512F, ON
# (or VARDELUNE_EMULATE_AVX512=1 in the environment) to run them there on any CPU, OFF never.
EMULATE_AVX512 ?= $(if $(filter 1 ON on yes,$(VARDELUNE_EMULATE_AVX512)),ON,AUTO)

.PHONY: all build maven-repo install-maven test test-avx512-emulated demo install bench test-sanitize fuzz clean

all: build

# A plain build needs only the build tools; the tests whose tools are installed are built too.
$(BUILD)/CMakeCache.txt:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARDELUNE_WERROR=$(WERROR)

build: $(BUILD)/CMakeCache.txt
	@scripts/deps.sh build
	cmake --build $(BUILD) -j $(JOBS)

# The jar, its POM and its sources and Javadoc jars in the Maven layout of $(BUILD)/maven-repo
# (part of every build), and installed from there into a local repository, as Maven's install does.
maven-repo: $(BUILD)/CMakeCache.txt
	@scripts/deps.sh build
	cmake --build $(BUILD) -j $(JOBS) --target vardelune_jar

install-maven: maven-repo
	cmake -DREPOSITORY="$(abspath $(MAVEN_REPO))" -P $(BUILD)/install-maven.cmake

# The test tools are installed here only; cmake then configures every test, and stops if a tool is
# still missing.
# Then the host build's tests (the JVM ones on the arm64 JRE too), and the native tests of the
# linux-aarch64 library under qemu-aarch64; both run even when the first fails.
test:
	@scripts/deps.sh build test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARDELUNE_TESTS=ON \
	  -DVARDELUNE_WERROR=$(WERROR) -DVARDELUNE_EMULATE_AVX512=$(EMULATE_AVX512)
	cmake --build $(BUILD) -j $(JOBS)
	@status=0; rm -f $(BUILD)/ctest-results.xml $(BUILD)/aarch64/ctest-results.xml; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit $(abspath $(BUILD))/ctest-results.xml || status=1; \
	results="x86-64=$(abspath $(BUILD))/ctest-results.xml"; \
	if [ -f $(BUILD)/aarch64/CTestTestfile.cmake ]; then \
	  echo "linux-aarch64, native tests under qemu-aarch64 ($(BUILD)/aarch64):"; \
	  ctest --test-dir $(BUILD)/aarch64 --output-on-failure -j $(JOBS) \
	    --output-junit $(abspath $(BUILD))/aarch64/ctest-results.xml || status=1; \
	  results="$$results linux-aarch64=$(abspath $(BUILD))/aarch64/ctest-results.xml"; \
	else \
	  echo "no linux-aarch64 build in $(BUILD) (configured with -DVARDELUNE_AARCH64=OFF)"; \
	fi; \
	scripts/test_summary.py stats/kernel_table.h $$results || status=1; \
	exit $$status

# The AVX-512 kernel's tests under full-system emulation alone, on any x86-64 CPU (the guest's
# kernel is built once into $(BUILD)/emulated), with the report of each case.
test-avx512-emulated:
	@scripts/deps.sh build test emulation
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARDELUNE_TESTS=ON \
	  -DVARDELUNE_WERROR=$(WERROR) -DVARDELUNE_EMULATE_AVX512=ON
	cmake --build $(BUILD) -j $(JOBS) --target native_tests_static
	ctest --test-dir $(BUILD) --output-on-failure -V -R '^native_tests_avx512_emulated$$'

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
	  -DVARDELUNE_TESTS=ON -DVARDELUNE_WERROR=$(WERROR)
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
