#!/bin/sh
# consumer_test.sh BUILD_DIR CONSUMER_DIR CC [EXTRA_CFLAGS [EXAMPLE EXPECTED]]
#
# Installs the build into a scratch prefix and builds, against that tree
# alone, the consumer in CONSUMER_DIR and the example program EXAMPLE: each
# once with pkg-config and once as a CMake project with find_package(zel).
# The example runs on a copy of an installed profile and its output must be
# EXPECTED.
set -eu
build=$1 src=$2 cc=$3 extra=${4:-} example=${5:-} expected=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

pcdir=$(dirname "$(find "$work/prefix" -name zel.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
# shellcheck disable=SC2046
"$cc" $extra -std=c11 -Wall -Wextra -Werror -o "$work/prog" "$src/prog.c" $(pkg-config --cflags --libs zel)
out=$("$work/prog")
[ "$out" = "consumer ok" ] || { echo "unexpected output: $out"; exit 1; }
test -x "$work/prefix/bin/zel"

cmake -S "$src" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$work/cm" >/dev/null
out=$("$work/cm/consumer")
[ "$out" = "consumer ok" ] || { echo "unexpected output (cmake): $out"; exit 1; }
echo "packaging: pkg-config and find_package consumers built and ran"

[ -n "$example" ] || exit 0
profile=$(find "$work/prefix" -path '*/zel/profiles/standalone-dual-re.conf' | head -n 1)
[ -n "$profile" ] || { echo "no installed profile standalone-dual-re.conf"; exit 1; }
cp "$profile" "$work/store.conf"
run_example() {
  env -u LIBKA_OPTIONS -u ZEL_ROOT ZEL_SYSCTL_FILE="$work/store.conf" "$1" > "$work/example.out"
  diff -u "$expected" "$work/example.out" || { echo "unexpected output of $1"; exit 1; }
}

# shellcheck disable=SC2046
"$cc" $extra -std=c11 -Wall -Wextra -Werror -o "$work/example" "$example" $(pkg-config --cflags --libs zel)
run_example "$work/example"

mkdir "$work/excm"
cat > "$work/excm/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(zel_example C)
find_package(zel REQUIRED)
add_executable(example "$example")
target_compile_options(example PRIVATE -Wall -Wextra -Werror)
target_link_libraries(example PRIVATE zel::zel)
CMAKE
cmake -S "$work/excm" -B "$work/excm/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$work/excm/build" >/dev/null
run_example "$work/excm/build/example"
echo "packaging: $(basename "$example") built with pkg-config and find_package, output as expected"
