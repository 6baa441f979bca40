# shellcheck shell=bash
# What the scripts share; each sources it after its cd to the checkout's root:
#   cd "$(dirname "$0")/.." || exit 1
#   . scripts/lib.sh
#   answer_help "$@"   # -h or --help: the script's opening comment, and exit

# The sanitizers' settings of the test, soak and fuzz runs: leaks count and the
# first error ends the run, with its stack.
sanitizer_env() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
}

# Configures the tree DIR from this checkout. CMake's output goes to
# DIR.configure.log, shown whole when it fails (status 1).
configure_tree() {  # dir cmake-options...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}

# Builds the tree DIR. The output goes to DIR.build.log, whose last LINES lines
# are shown when it fails (status 1).
build_tree() {  # dir lines cmake-build-options...
  local dir=$1 lines=$2; shift 2
  cmake --build "$dir" "$@" >"$dir.build.log" 2>&1 || { tail -n "$lines" "$dir.build.log"; return 1; }
}

# The version of project() a configured tree was made with.
project_version() {  # dir
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# Goes on in a session of its own that the scheduler ranks below the rest of
# the machine: the rest of the calling script runs there, and the caller's
# own session is left as it was.
#
# The kernel's worker that carries every pseudo-terminal's bytes (and a
# serial port's) runs outside any session. With automatic session groups on
# (the default), nice ranks a process only within its session, so builds at
# nice 19 or a stress load beside the tests still make one session that takes
# every core, and on a loaded machine the kernel has been seen to leave its
# worker unscheduled for seconds: the tests' lines stood still. Ranked below,
# the session still takes every core the rest leave idle. Interrupting the
# caller ends the whole session.
background_session() {  # command that runs the calling script again...
  if [ -n "${ORDELINK_BACKGROUND_SESSION:-}" ]; then
    echo 19 2>/dev/null >/proc/self/autogroup || true
    return 0
  fi
  command -v setsid >/dev/null || return 0
  local child status
  ORDELINK_BACKGROUND_SESSION=1 setsid "$@" </dev/null &
  child=$!
  trap 'kill -TERM -- "-$child" 2>/dev/null' INT TERM HUP
  while :; do
    wait "$child"; status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  exit "$status"
}

# -h or --help as the first argument: prints the calling script's opening
# comment (its manual) and exits, before the script has done anything.
answer_help() {  # the script's arguments...
  case "${1:-}" in
    -h|--help) ;;
    *) return 0 ;;
  esac
  sed -n '2,/^[^#]/{/^#/!q;/^# shellcheck /d;s/^# \{0,1\}//p}' "$0"
  exit 0
}
