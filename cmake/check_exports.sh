#!/bin/bash
# Compares the dynamic symbols a staged library defines with its committed list of exports.
set -euo pipefail
lib=$1
list=$2
# Sanitizer builds add their own symbols: AddressSanitizer an __odr_asan.<name> indicator for
# every exported variable, clang's UndefinedBehaviorSanitizer type information of function
# types (_ZTIF..., _ZTSF...) for its call checks, the fuzzer build its coverage section bounds.
# Unoptimised builds also leave weak instances of standard-library templates (namespace std)
# visible; they are not the library's own names.
actual=$(nm -D --defined-only "$lib" | awk '!($(NF-1) ~ /^[WVu]$/ && $NF ~ /^_Z(N|NK)?St/) {print $NF}' |
  grep -Ev '^(__odr_asan\.|_ZT[IS]F|__(start|stop)___sancov_)' | sort -u)
expected=$(grep -v '^#' "$list" | sed '/^$/d' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from $list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports match $list"
