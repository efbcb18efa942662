#!/bin/sh
# The layer check of libzel: a folder of src/ calls and includes only the
# folders below it.  LAYERS_FILE (written by CMake as zel_layers.txt in the
# build tree) has one line per folder: NAME|BELOW|OBJECTS, BELOW the folders
# it may use (';' or ' ' between them), OBJECTS its compiled units.
#   calls:    a symbol a folder's objects need is never defined by the
#             objects of a folder that is not below it;
#   includes: its sources include no internal header ("F/x.h") and no public
#             header of a folder that is not below it.
# Run from the source tree: sh cmake/check_layers.sh build/zel_layers.txt
set -eu
layers=${1:?usage: check_layers.sh LAYERS_FILE}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The folder each public header belongs to.
public_owner() {
  case $1 in
    ka/ka.h) echo ka ;;
    zel/os*.h) echo os ;;
    zel/logging.h | zel/patricia.h | zel/base32.h) echo util ;;
    zel/xmlrpc.h) echo xmlrpc ;;
    zel/xmlreader.h) echo xmlreader ;;
    zel/capabilities.h) echo capabilities ;;
    zel/platform.h) echo platform ;;
    zel/mastership.h) echo mastership ;;
    zel/hostname.h) echo topology ;;
    zel/replicate.h) echo remote ;;
    zel/zel.h) echo all ;;
    *) echo "" ;;
  esac
}

names=
while IFS='|' read -r name below objects; do
  [ -n "$name" ] || continue
  names="$names $name"
  echo "$below" | tr '; ' '\n\n' | sed '/^$/d' > "$tmp/below.$name"
  # shellcheck disable=SC2086
  nm --defined-only $objects | awk 'NF >= 3 && $2 ~ /^[A-Z]$/ { print $3 }' |
    sort -u > "$tmp/def.$name"
  # shellcheck disable=SC2086
  nm --undefined-only $objects | awk 'NF >= 2 { print $2 }' | sort -u > "$tmp/und.$name"
done < "$layers"

status=0
for f in $names; do
  for g in $names; do
    [ "$f" = "$g" ] && continue
    grep -qx "$g" "$tmp/below.$f" && continue
    comm -12 "$tmp/und.$f" "$tmp/def.$g" > "$tmp/up"
    if [ -s "$tmp/up" ]; then
      echo "layers: src/$f calls src/$g, which is not below it:" >&2
      sed 's/^/  /' "$tmp/up" >&2
      status=1
    fi
  done
  [ -d "src/$f" ] || continue
  for src in src/"$f"/*; do
    [ -f "$src" ] || continue
    sed -n 's/^#include ["<]\([a-z_]*\/[a-z_./]*\)[">].*/\1/p' "$src" > "$tmp/inc"
    while read -r inc; do
      case $inc in
        ka/ka.h | zel/*) g=$(public_owner "$inc") ;;
        */*) g=${inc%%/*} ;;
      esac
      [ -n "$g" ] && [ "$g" != "$f" ] || continue
      echo " $names " | grep -q " $g \| all " || continue
      if [ "$g" = all ] || ! grep -qx "$g" "$tmp/below.$f"; then
        echo "layers: $src includes $inc, a header of a folder not below src/$f" >&2
        status=1
      fi
    done < "$tmp/inc"
  done
done
[ $status -eq 0 ] && echo "layers: every folder calls and includes only the folders below it"
exit $status
