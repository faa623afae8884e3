#!/usr/bin/env bash
# The symbols file of libtarnel3 against what a built library exports: every
# exported symbol is listed, and nothing that is not exported. A function
# added to the C interface without a line here fails this test, not the
# package build.
#
#   symbols_test.sh LIBRARY SYMBOLS_FILE
set -euo pipefail
library=$1
symbols=$2
diff <(grep '^ ' "$symbols" | awk '{print $1}' | LC_ALL=C sort) \
     <(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@@/@/; s/^TARNEL_3$/TARNEL_3@TARNEL_3/' | LC_ALL=C sort) ||
  { echo "symbols_test: $symbols differs from the exports of $library (< listed only, > exported only)" >&2; exit 1; }
echo "symbols file: $(grep -c '^ ' "$symbols") symbols, as exported"
