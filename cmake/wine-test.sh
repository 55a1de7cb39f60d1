#!/bin/sh
# Runs a test program under Wine for ctest and reports as if ctest had run
# it directly:
#
#   sh cmake/wine-test.sh LOG WINE PROGRAM [ARGUMENT...]
#
# The program's standard output and standard error go to the file LOG, which
# is printed once the program has ended; the exit status is the program's.
#
# The first Wine program of a session starts Wine's service processes
# (services.exe, winedevice.exe, plugplay.exe, rpcss.exe, ...), and they live
# on after it, as long as the wineserver does, holding every descriptor they
# inherited. Given ctest's output pipe, they would keep it open and ctest
# would wait for its end for ever. Given the log file instead, they hold
# nothing that anyone waits for.
log=$1
shift
status=0
"$@" > "$log" 2>&1 || status=$?
cat "$log"
exit "$status"
