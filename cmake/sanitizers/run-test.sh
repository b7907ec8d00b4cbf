#!/bin/sh
# Runs a test program of the sanitized build, for one test case (--gtest_filter=<case>) or to list
# its cases, with the sanitizers' options: the first report of either sanitizer, or a leak at the
# exit, ends the program with a failure. Options already in the environment come after ours and
# so win over them.
here=$(cd "$(dirname "$0")" && pwd)

case_name=""
for arg in "$@"; do
  case "$arg" in
    --gtest_filter=*) case_name=${arg#--gtest_filter=} ;;
  esac
done

# Cases kept out of the sanitized run until the fault the sanitizers found in them is mended:
# why, then the case names (shell patterns). Empty this list as the faults go.
excluded() {
  case "$1" in
    *) return 1 ;;
  esac
  return 0
}
if [ -n "$case_name" ] && excluded "$case_name"; then
  # The test's skip expression turns this into a skipped case in ctest's summary.
  echo "[  SKIPPED ] $case_name: kept out of the sanitized run (cmake/sanitizers/run-test.sh)"
  exit 0
fi

asan="detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1"
ubsan="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
lsan="suppressions=$here/lsan.supp"

# These cases fault on purpose and check that the signal, once the crash guard or the handlers
# before it have seen it, still ends the process. The sanitizer's own handler for those signals
# would end it with an exit code instead, so the signals are left to the program.
case "$case_name" in
  Kinds/RealFaultTest.* | Signals/FaultTest.* | VectoredExceptions.* | CrashGuardInHost.*)
    signals="handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0" ;;
  *) signals="" ;;
esac

ASAN_OPTIONS="$asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}${signals:+:$signals}"
UBSAN_OPTIONS="$ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
LSAN_OPTIONS="$lsan${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
exec "$@"
