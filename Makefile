# libzel front door.  `make demo` and `make test` work on a fresh machine:
# every target first installs the missing build dependencies.

SANITIZE ?= 0
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_ARGS += -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(SANITIZE),thread)
# ThreadSanitizer: optimised code (it is slow enough), and every race it
# reports fails the test.  The suppressions name only races in units being
# reworked elsewhere; each says why.
BUILD ?= build-tsan
CMAKE_ARGS += -DZEL_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
TEST_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 \
  suppressions=$(CURDIR)/tests/threads/tsan.supp $(TSAN_OPTIONS)"
else
BUILD ?= build
CMAKE_ARGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

BUILD_DEPS = cmake ninja-build g++ pkg-config libgtest-dev googletest \
             libbenchmark-dev nlohmann-json3-dev libxml2-dev
TEST_DEPS  = rsh-redone-server openbsd-inetd rsh-client iproute2 chromium \
             openssh-server openssh-client
BENCH_DEPS = rsh-redone-server openbsd-inetd rsh-client iproute2 openssh-server openssh-client \
             libfmt-dev rapidjson-dev libyajl-dev
FUZZ_DEPS  = clang-14 libclang-rt-14-dev
# The demo's lab of routing engines (as root only: it needs namespaces).
LAB_DEPS   = rsh-redone-server openbsd-inetd rsh-client iproute2 \
             openssh-server openssh-client
# libzel_xmlreader parses with expat.
BUILD_DEPS += libexpat1-dev
# make fuzz: seconds per target, and the targets (default: all of fuzz/*.cc).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

ZEL = $(BUILD)/bin/zel
# make test TESTS=REGEX runs only the suites whose name matches (ctest -R).
TESTS ?=
CTEST_ARGS = $(if $(TESTS),-R '$(TESTS)')

.PHONY: all build deps configure test demo bench install fuzz clean

all: build

deps:
	@sh cmake/deps.sh $(BUILD_DEPS)

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@sh cmake/deps.sh $(TEST_DEPS) || true
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The main job: what the library knows of a system, in text and JSON, on
# the built-in default profile, then a multi-chassis and a virtual chassis;
# as root, also a lab of two routing engines doing remote operations.
DEMO_ENV = env -u ZEL_SYSCTL_FILE -u ZEL_ROOT -u LIBKA_OPTIONS

demo: build
	@if [ "$$(id -u)" = 0 ]; then sh cmake/deps.sh $(LAB_DEPS) || true; fi
	@echo '$$ zel show system'
	@$(DEMO_ENV) $(ZEL) show system
	@echo
	@echo '$$ zel show system --libka json,pretty'
	@$(DEMO_ENV) $(ZEL) show system --libka json,pretty
	@echo
	@echo '$$ zel show re-names --selector all --platform mc-scc'
	@$(DEMO_ENV) $(ZEL) show re-names --selector all --platform mc-scc
	@echo
	@echo '$$ zel show vc-members --platform vc-normal'
	@$(DEMO_ENV) $(ZEL) show vc-members --platform vc-normal
	@sh tools/lab/demo.sh $(ZEL)

bench: deps
	@sh cmake/deps.sh $(BENCH_DEPS)
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

fuzz: deps
	@sh cmake/deps.sh $(FUZZ_DEPS)
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	sh fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
