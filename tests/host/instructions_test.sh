#!/usr/bin/env bash
# The sample host's crashes as the optimiser left them: each crash function still holds the
# instruction or call that crashes, so that the host crashes there and the debuggers name it.
# Usage: instructions_test.sh OBJDUMP HOST
set -euo pipefail
objdump=$1
host=$2
listing=$("$objdump" -d -C --no-show-raw-insn "$host")
fail() { echo "FAIL: $*" >&2; exit 1; }

# body FUNCTION: the disassembly of the function whose name, without its namespace, is FUNCTION.
body() { awk -v name="$1" '
  /^[0-9a-f]+ <.*>:$/ { inside = index($0, "::" name "(") > 0; next }
  /^$/ { inside = 0 }
  inside' <<<"$listing"; }

check() {
  local function=$1 pattern=$2 count=${3:-1} found
  found=$(body "$function" | grep -cE "$pattern" || true)
  [[ $found -ge $count ]] || fail "$function: expected $count of /$pattern/, found $found:
$(body "$function")"
  echo "  $function: $(body "$function" | grep -E "$pattern" | head -n 1 | sed 's/^ *[0-9a-f]*:\s*//')"
}

check crashByNullWrite 'movl +\$0x2a,\(%r'
check crashByDivideByZero '\bi?div[lq]? '
check crashByIllegalInstruction '\bud2\b'
check crashByStackOverflow 'call +[0-9a-f]+ <.*crashByStackOverflow'
check crashByAbort 'call +[0-9a-f]+ <abort'
check crashByDoubleFree 'call +[0-9a-f]+ <free' 2
check crashByUncaughtException 'call +[0-9a-f]+ <__cxa_throw'
