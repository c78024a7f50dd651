#!/bin/sh
# lldb's reading of a Windows minidump, for the tests under Wine (hostrun_win.cpp), which start it
# on this side through the server launcher:  read_minidump.sh OUTPUT HOST DUMP
# lldb finds the host's DWARF information by the module's name in the current folder.
output=$1 host=$2 dump=$3
cd "$(dirname "$host")" || exit 1
lldb --no-lldbinit --batch -c "$dump" -o "thread list" -o bt >"$output" 2>&1
