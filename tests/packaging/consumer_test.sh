#!/bin/sh
# consumer_test.sh BUILD_DIR CONSUMER_DIR CC [EXTRA_CFLAGS]
set -eu
build=$1 src=$2 cc=$3 extra=${4:-}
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
