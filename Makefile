# Two commands for a fresh Debian machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
PKGS = cmake ninja-build g++ pkg-config liblua5.2-dev lua5.2 libmxml-dev libgtest-dev libgmock-dev \
       libmodbus-dev libbenchmark-dev socat tshark mbpoll faketime python3 clang libclang-rt-14-dev
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)
RUN_ROOT = $(CURDIR)/run/root

.PHONY: deps build test test-normal test-asan test-fuzz run clean

deps:
	@missing=$$(for p in $(PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure -LE fuzz

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure -LE fuzz

test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ctest -j $(JOBS) --output-on-failure -L fuzz --no-tests=ignore

test: test-normal test-asan test-fuzz

# Starts the runtime on the bundled example below run/root (its VELMORA_ROOT).
run: build
	rm -rf $(RUN_ROOT)/home/qorLX
	mkdir -p $(RUN_ROOT)/home/qorLX $(RUN_ROOT)/mnt/ramdisk $(RUN_ROOT)/mnt/sd
	cp -r $(BUILD)/stage/. $(RUN_ROOT)/home/qorLX/
	cp examples/basic/logic.cfg examples/basic/logic.c11 $(RUN_ROOT)/home/qorLX/
	cd $(RUN_ROOT)/home/qorLX && VELMORA_ROOT=$(RUN_ROOT) ./velmorad

clean:
	rm -rf build build-asan build-fuzz run
