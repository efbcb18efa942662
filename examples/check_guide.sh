#!/bin/sh
# check_guide.sh GUIDE EXAMPLES_DIR
#
# The guide shows the examples, never a copy that could drift: every ```c
# block of GUIDE must appear, line for line, in one of EXAMPLES_DIR/*.c (or
# *.cc), and every ```text block in one of EXAMPLES_DIR/*.expected.
set -eu
guide=$1 dir=$2
awk -v guide="$guide" '
  function load(kind, file,   line, text) {
    text = ""
    while ((getline line < file) > 0) text = text line "\n"
    close(file)
    corpus[kind] = corpus[kind] "\f" text
  }
  BEGIN {
    for (i = 1; i < ARGC; i++) {
      f = ARGV[i]
      if (f ~ /\.expected$/) load("text", f); else load("c", f)
    }
    bad = 0; n = 0; lineno = 0; kind = ""
    while ((getline line < guide) > 0) {
      lineno++
      if (kind == "" && (line == "```c" || line == "```text")) {
        kind = substr(line, 4); block = ""; start = lineno; continue
      }
      if (kind != "" && line == "```") {
        n++
        if (index(corpus[kind], "\n" block) == 0 && index(corpus[kind], "\f" block) == 0) {
          printf "%s:%d: this %s block is not in any example %s\n", guide, start, kind,
                 kind == "c" ? "source" : "output (.expected)"
          bad++
        }
        kind = ""; continue
      }
      if (kind != "") block = block line "\n"
    }
    if (n == 0) { print guide ": no code block found"; exit 1 }
    printf "%d blocks checked, %d not found in the examples\n", n, bad
    exit bad != 0
  }' "$dir"/*.c "$dir"/*.expected
