#!/usr/bin/env bash
# Fails when two test files linked into one test program declare the same
# name outside an anonymous namespace: a class, struct, union or enum, or a
# function or variable with external linkage. Two such definitions break the
# one-definition rule; the linker reports it only for plain functions and
# variables, and for classes and inline functions silently keeps one of them.
#
# It reads the debug information of the test objects of a build (the names
# each test file itself declares at namespace scope) and needs full debug
# information (-g, as test.sh builds); objects with line tables only (-g1)
# are skipped, and with nothing else to read it exits with 77 (skipped).
# Usage: tools/check_test_names.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_test_names.sh BUILD_DIR}
objdir=$build/tests/CMakeFiles
if [ ! -d "$objdir" ]; then
  echo "no test objects under $objdir"
  exit 1
fi

# Prints "program name file" for each name an object's own source declares
# at namespace scope (outside anonymous namespaces), once each, and
# "program = file" once per object read, "program - file" for an object
# without type information.
own_names() {
  local obj=$1
  # <build>/tests/CMakeFiles/<program>.dir/<folder>/<file>.cpp.o
  local rel=${obj#*/CMakeFiles/}
  local program=${rel%%.dir/*}
  local src=${rel#*.dir/}
  src=${src%.o}
  # The line table's numbers for the test file itself (a header never
  # shares its name).
  local files
  files=$(readelf --debug-dump=line "$obj" 2>/dev/null | awk -v base="$(basename "$src")" '
    /The File Name Table/ && !done { table = 1; next }
    table && /^ *$/ { table = 0; done = 1; next }
    table && $1 ~ /^[0-9]+$/ && $NF == base { printf "%s ", $1 }' || true)
  # Depths 0 to 3 are enough: the file, its namespace scope, and two levels
  # of named namespaces.
  readelf --dwarf-depth=4 --debug-dump=info "$obj" 2>/dev/null | awk -v files="$files" -v program="$program" -v src="$src" '
    function finish(   outside, d) {
      if (depth < 0) return
      outside = 1
      for (d = 1; d < depth; ++d) if (kind[d] != "ns") outside = 0
      if (depth >= 1 && outside && name != "") {
        # Named types, and functions and variables with external linkage.
        if (tag ~ /^(class_type|structure_type|union_type|enumeration_type)$/ && !declaration) {
          found[++count] = scope() name; file[count] = decl
        } else if (tag ~ /^(subprogram|variable)$/ && external) {
          if (declaration) {
            # Counts once a definition refers to it.
            pending[offset] = scope() name; pendingFile[offset] = decl
          } else {
            found[++count] = scope() name; file[count] = decl
          }
        }
      }
      kind[depth] = (tag == "namespace" && name != "") ? "ns" : "other"
      label[depth] = name
    }
    function scope(   s, d) {
      s = ""
      for (d = 1; d < depth; ++d) s = s label[d] "::"
      return s
    }
    BEGIN { depth = -1; n = split(files, f, " "); for (i = 1; i <= n; ++i) own[f[i]] = 1 }
    /^ *<[0-9]+><[0-9a-f]+>: Abbrev Number:/ {
      finish()
      match($0, /<[0-9]+>/)
      depth = substr($0, RSTART + 1, RLENGTH - 2) + 0
      match($0, /><[0-9a-f]+>/)
      offset = substr($0, RSTART + 2, RLENGTH - 3)
      tag = ""; name = ""; decl = ""; external = 0; declaration = 0
      if (match($0, /\(DW_TAG_[a-z_]+\)/)) tag = substr($0, RSTART + 8, RLENGTH - 9)
      else depth = -1
      if (tag == "structure_type") typed = 1
      next
    }
    depth < 0 { next }
    /DW_AT_name / { v = $0; sub(/^[^:]*: /, "", v); sub(/^\(indirect [^)]*\): /, "", v); name = v; next }
    /DW_AT_decl_file/ { decl = $NF; next }
    /DW_AT_external/ { external = 1; next }
    /DW_AT_declaration/ { declaration = 1; next }
    /DW_AT_specification/ {
      v = $NF; gsub(/[<>]/, "", v); sub(/^0x/, "", v)
      if (v in pending) { found[++count] = pending[v]; file[count] = pendingFile[v]; delete pending[v] }
      next
    }
    END {
      if (!typed) { print program, "-", src; exit }
      print program, "=", src
      for (i = 1; i <= count; ++i)
        if ((file[i] in own) && found[i] !~ /_Test$/) print program, found[i], src
    }' | sort -u
}

# One build compiles every test file with the same flags: when the first
# object has no type information, none has. Every reader in a pipeline here
# reads to the end (awk, not head): with pipefail a reader that stops early
# would fail the script whenever the writer is still writing (SIGPIPE).
first=$(find "$objdir" -path '*/ulmi_tests_*.dir/*' -name '*_test.cpp.o' | sort | awk 'NR == 1')
if [ -z "$first" ]; then
  echo "no test objects under $objdir"
  exit 1
fi
if [ "$(own_names "$first" | cut -d' ' -f2)" = "-" ]; then
  echo "the test objects have no type information (line tables only): nothing to check"
  exit 77
fi

export -f own_names
list=$(mktemp)
trap 'rm -f "$list"' EXIT
find "$objdir" -path '*/ulmi_tests_*.dir/*' -name '*_test.cpp.o' -print0 |
  xargs -0 -r -n 1 -P "$(nproc)" bash -c 'own_names "$0"' >"$list"
[ -n "${ULMI_LIST_NAMES:-}" ] && awk '$2 != "="' "$list" | sort

checked=$(awk '$2 == "="' "$list" | wc -l)
skipped=$(awk '$2 == "-"' "$list" | wc -l)
# The same name from two files of one program.
dups=$(awk '$2 != "-" && $2 != "=" { key = $1 " " $2; n[key]++; where[key] = where[key] " " $3 }
            END { for (k in n) if (n[k] > 1) print k ":" where[k] }' "$list" | sort)
echo "checked the names of $checked test files ($skipped without type information)"
if [ -n "$dups" ]; then
  echo "test files of one program declare the same name outside an anonymous namespace:"
  echo "$dups" | sed 's/^/  /'
  exit 1
fi
