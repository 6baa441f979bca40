# shellcheck shell=bash
# Window figures for scripts/bench (sourced): start time, idle CPU at -p 100 and
# -p 0, and the peak resident memory of a whole update run, all under Xvfb
# against ordelink-sim. Sets win_rows (table rows for the README). Needs
# scripts/lib.sh.

window_wait() {  # seconds command...: polls every 5 ms until the command succeeds
  local limit=$1; shift
  local end=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -ge $end ] && return 1
    sleep 0.005
  done
}
window_viewable() { xwininfo -name "$1" 2>/dev/null | grep -q IsViewable; }
window_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }   # utime + stime, clock ticks
window_pid() { pgrep -P "$1" -x ordelink | head -n1; }        # the program under /usr/bin/time

# One start of the program with a command-line file: seconds until the main
# window is mapped, then idle CPU (fraction of a core) over idle_s seconds
# while the scan dialog waits for the user. Leaves the program running; sets
# w_time_pid w_pid w_start_s w_idle.
window_start() {  # priority file timefile idle_s
  local t0 t1 a b
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$3" "$w_prog" -p "$1" "$2" >/dev/null 2>&1 &
  w_time_pid=$!
  window_wait 30 window_viewable "$w_title" || { echo "window: main window not seen" >&2; return 1; }
  t1=$(date +%s.%N)
  w_start_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  w_pid=$(window_pid "$w_time_pid")
  window_wait 30 window_viewable "autoscan powermeter" || { echo "window: scan dialog not seen" >&2; return 1; }
  sleep 1
  a=$(window_ticks "$w_pid")
  sleep "$4"
  b=$(window_ticks "$w_pid")
  w_idle=$(awk -v a="$a" -v b="$b" -v s="$4" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f", (b - a) / hz / s }')
}

window_figures() {  # build out
  local build=$1 out=$2 n xvfb sim_pid starts rss idle100 idle0 whole_s t0 t1 box
  w_prog=$build/ordelink
  w_title="ordelink $(project_version "$build")"   # the main window's title
  for n in $(seq 130 160); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:$n NO_AT_BRIDGE=1
  window_wait 10 test -e "/tmp/.X11-unix/X$n" || { echo "window: Xvfb :$n did not start" >&2; kill "$xvfb"; return 1; }

  "$build/bench/bench_transfer" --kib 64 --make-file "$out/update.mot" || { echo "window: no firmware file" >&2; kill $xvfb; return 1; }
  "$build/ordelink-sim" --ports 9 --instrument 3 --line-rate --report "$out/window-sim.txt" \
    --exit-after-go >"$out/window-ports.txt" &
  sim_pid=$!
  window_wait 10 grep -q '^com9=' "$out/window-ports.txt" || echo "window: ordelink-sim printed no ports" >&2
  local line
  while IFS= read -r line; do export "ORDELINK_COM${line#com}"; done <"$out/window-ports.txt"

  # -p 0: start and idle, then ended.
  window_start 0 "$out/update.mot" "$out/time-p0.txt" 5 || { kill $xvfb $sim_pid; return 1; }
  starts=$w_start_s idle0=$w_idle
  kill "$w_pid"; wait "$w_time_pid" 2>/dev/null

  # -p 100: start and idle, then the whole update: Scan, transfer, success box.
  window_start 100 "$out/update.mot" "$out/time-p100.txt" 10 || { kill $xvfb $sim_pid; return 1; }
  starts="$starts $w_start_s" idle100=$w_idle
  t0=$(date +%s)
  xdotool search --name "autoscan powermeter" windowfocus --sync key Return
  # The success box has no title: the program's one visible window without a name.
  box=""
  for _ in $(seq 1200); do
    for w in $(xdotool search --onlyvisible --pid "$w_pid" 2>/dev/null); do
      [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && box=$w
    done
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box" key Return
    window_wait 30 sh -c "! kill -0 $w_pid" || kill "$w_pid"
  else
    kill "$w_pid"   # no success box within two minutes: the figure is marked below
  fi
  wait "$w_time_pid" 2>/dev/null
  t1=$(date +%s)
  whole_s=$((t1 - t0))
  kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null
  kill $xvfb; wait $xvfb 2>/dev/null

  local box_seen="answered"; [ -z "$box" ] && box_seen="NOT SEEN"
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time-p100.txt")
  local started; started=$(sed -n 's/^started: //p' "$out/window-sim.txt")
  cat "$out/time-p100.txt" >"$out/window-time-v.txt"
  # shellcheck disable=SC2034  # read by scripts/bench
  win_rows="| window: CPU while idle (scan dialog waiting), -p 100 | $(awk -v v="$idle100" 'BEGIN { printf "%.1f %%", v * 100 }') of one core | |
| window: CPU while idle (scan dialog waiting), -p 0 | $(awk -v v="$idle0" 'BEGIN { printf "%.1f %%", v * 100 }') of one core | |
| window: start to main window mapped (two starts) | $(echo "$starts" | tr ' ' '\n' | awk '{ sep = (NR > 1) ? ", " : ""; printf "%s%.0f ms", sep, $1 * 1000 }') | |
| window: peak resident memory of a whole run (start, 10 s idle, Scan, 64 KiB at 115200 with line-rate emulation, success box $box_seen; instrument started: ${started:-no}; ${whole_s} s from Scan to exit) | ${rss:-n/a} KiB | |
"
}
