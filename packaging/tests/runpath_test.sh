#!/usr/bin/env bash
# A program's library search path has no empty entry: the loader reads an
# empty entry (a leading, doubled or trailing colon) as the current folder,
# so a library planted there would be loaded.
#
#   runpath_test.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  path=$(readelf -d "$program" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  if [[ -n $path && ( $path == :* || $path == *: || $path == *::* ) ]]; then
    echo "runpath_test: $program searches the current folder: [$path]" >&2
    status=1
  else
    echo "$program: [${path}]"
  fi
done
exit "$status"
