# shellcheck shell=bash
# The Windows build's figures for scripts/bench --windows (sourced): the
# transfer efficiency and the exchange turnaround of build-win's programs
# under Wine, through COM3 to the native virtual instrument of this run's
# build (scripts/build-windows makes build-win; the two programs are built
# here). Sets win32_rows to the table rows; 1 on a failure.
# shellcheck disable=SC2154  # root: set by scripts/bench
windows_figures() {  # build out kib
  local build=$1 out=$2 kib=$3 win=$root/build-win dir sim_pid
  dir=$win/bench-wine
  [ -f "$win/CMakeCache.txt" ] || { echo "no $win: run scripts/build-windows first"; return 1; }
  echo "=== Windows benchmarks ($win)"
  { cmake -B "$win" -DORDELINK_BUILD_BENCH=ON &&
    cmake --build "$win" -j2 --target win_transfer win_exchange; } >"$out/win-build.log" 2>&1 \
    || { tail -n 30 "$out/win-build.log"; return 1; }
  bash "$root/tests/win/prefix.sh" "$dir" ports || return 1
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The firmware of the Linux transfer: kib KiB as S3 records of 32 bytes.
  "$build/bench/bench_transfer" --kib "$kib" --make-file "$dir/firmware.mot" || return 1
  local fw="Z:${dir//\//\\}\\firmware.mot"
  start_sim() {
    rm -f "$dir"/ports/com*
    "$build/ordelink-sim" --ports 4 --instrument 3 --no-power-on --link "$dir/ports" "$@" \
      >"$out/win-sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$dir/ports/com3" ] && return 0; sleep 0.1; done
    return 1
  }
  echo "=== Windows transfer under Wine: $kib KiB at 115200 baud ($(loadavg))"
  start_sim --line-rate --erase-ms 50 || return 1
  # Wine and its server write their own diagnostics to standard error.
  wine "$win/bench/win_transfer.exe" "$fw" 115200 2>>"$out/win-wine.log" | tr -d '\r' >"$out/win-transfer.txt"
  local rc=${PIPESTATUS[0]}
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
  cat "$out/win-transfer.txt"
  [ "$rc" = 0 ] || return 1
  echo "=== Windows exchange turnaround under Wine: 3 x 10,000 exchanges"
  start_sim || return 1
  for i in 1 2 3; do
    wine "$win/bench/win_exchange.exe" 10000 2>>"$out/win-wine.log" | tr -d '\r' >"$out/win-exchange-$i.txt" \
      || { kill "$sim_pid"; return 1; }
    cat "$out/win-exchange-$i.txt"
  done
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  ex() { for i in 1 2 3; do value "$out/win-exchange-$i.txt" "$1"; done | median; }
  local t="$out/win-transfer.txt"
  # shellcheck disable=SC2034  # read by scripts/bench
  win32_rows="| Windows build under Wine: transfer efficiency, $kib KiB at 115200 baud | $(value "$t" efficiency) | floor for real Windows |
| Windows build under Wine: line loop at 115200, measured / ideal seconds | $(value "$t" measured_s) / $(value "$t" ideal_s) | |
| Windows build under Wine: time beyond the line per exchange, 115200 | $(value "$t" overhead_us_per_exchange) µs | |
| Windows build under Wine: exchange turnaround, SendCmd vs virtual instrument: median / mean / p99 | $(ex median_us) / $(ex mean_us) / $(ex p99_us) µs | |
| Windows build under Wine: exchanges per second | $(ex exchanges_per_s) | |
"
}
