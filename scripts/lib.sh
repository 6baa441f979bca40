# shellcheck shell=bash
# What the scripts share; each sources it after its cd to the checkout's root:
#   cd "$(dirname "$0")/.." || exit 1
#   . scripts/lib.sh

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
