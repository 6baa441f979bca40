# shellcheck shell=bash
# shellcheck disable=SC2154  # command_line, load_before, readme, out: set by scripts/bench
# Sourced by scripts/bench: ordelink-cli --all updating 1, 4 and 8 virtual
# instruments at once, each in an ordelink-sim process of its own with
# line-rate emulation, 256 KiB each at 115200 baud, one run per count.
#
# Each unit's transfer time comes from the program's --json progress events:
# from its first step "transfer" (the tenths repeat the step) to its step "start" (the main loop stamps the
# events within its 20 ms pass, under 0.1 % of a unit's minute of line time).
# ideal = Σ over every line of (characters sent + 1) × 10 / 115200, as the
# transfer bench counts it. Aggregate = units × ideal / (first step "transfer"
# to last step "start"). Process CPU = user + system time of the whole program
# run / its wall time, from /usr/bin/time.

# One run of ordelink-cli --all with n units at once, each an ordelink-sim
# process of its own. Sets run_effs (each unit's efficiency, lowest first),
# run_agg (the aggregate) and run_cpu (the process CPU in % of one core).
production_run() {  # build out fw ideal n tag
  local build=$1 out=$2 fw=$3 ideal=$4 n=$5 tag=$6 i
  local pids=() ports=()
  for i in $(seq "$n"); do
    "$build/ordelink-sim" --ports 1 --instrument 1 --line-rate --erase-ms 50 >"$out/sim-$tag-$i.txt" 2>&1 &
    pids+=($!)
  done
  for i in $(seq "$n"); do
    local dev=""
    for _ in $(seq 50); do
      dev=$(sed -n 's/^com1=//p' "$out/sim-$tag-$i.txt")
      [ -n "$dev" ] && break
      sleep 0.1
    done
    ports+=(-p "$dev")
  done
  /usr/bin/time -f "%U %S %e" -o "$out/time-$tag.txt" \
    "$build/ordelink-cli" --all --count "$n" "${ports[@]}" --json "$fw" >"$out/events-$tag.jsonl" 2>"$out/err-$tag.txt"
  local status=$?
  kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  if [ $status -ne 0 ]; then
    echo "production bench: ordelink-cli ended with $status"; cat "$out/err-$tag.txt"; return 1
  fi
  # Per unit: the span from its step "transfer" to its step "start".
  local spans
  spans=$(sed -n 's/.*"elapsed":\([0-9.]*\),"port":"\([^"]*\)",\("position":"[^"]*",\)\{0,1\}"step":"\(transfer\|start\)".*/\2 \1 \4/p' \
    "$out/events-$tag.jsonl" | awk '
      $3 == "transfer" && !($1 in a) { a[$1] = $2; if (first == "" || $2 < first) first = $2 }
      $3 == "start" && !($1 in b) { b[$1] = $2; if ($2 > last) last = $2 }
      END { for (p in a) printf "%s %.4f\n", p, b[p] - a[p]; printf "ALL %.4f\n", last - first }')
  run_effs=$(printf '%s\n' "$spans" | awk -v i="$ideal" '$1 != "ALL" { printf "%.4f\n", i / $2 }' | sort -g | paste -sd' ')
  run_agg=$(printf '%s\n' "$spans" | awk -v i="$ideal" -v n="$n" '$1 == "ALL" { printf "%.4f", n * i / $2 }')
  run_cpu=$(awk '{ printf "%.1f", ($1 + $2) / $3 * 100 }' "$out/time-$tag.txt")
  local seen
  seen=$(printf '%s\n' "$run_effs" | wc -w)
  [ "$seen" = "$n" ] || { echo "production bench: $seen of $n units timed"; return 1; }
  return 0
}

# The firmware of kib KiB and its ideal line time per unit, in fw and ideal.
production_firmware() {  # build out kib
  fw="$2/production-$3.mot"
  "$1/bench/bench_transfer" --kib "$3" --make-file "$fw" >/dev/null || { echo "no firmware file"; return 1; }
  ideal=$(tr -d '\r' <"$fw" | awk 'NF { s += length($0) + 1 } END { printf "%.4f", s * 10 / 115200 }')
}

production_figures() {  # build out kib
  local build=$1 out=$2 kib=$3 n fw ideal
  production_firmware "$build" "$out" "$kib" || return 1
  production_rows=""
  local alone=""
  for n in 1 4 8; do
    echo "=== production bench: $n at once, $kib KiB each at 115200 ($(loadavg))"
    production_run "$build" "$out" "$fw" "$ideal" "$n" "p$n" || return 1
    local effs=$run_effs agg=$run_agg
    [ "$n" = 1 ] && alone=$effs
    local worst cpu
    worst=${effs%% *}
    cpu="$run_cpu %"
    local rel
    rel=$(awk -v w="$worst" -v a="$alone" 'BEGIN { printf "%.1f %%", (a - w) / a * 100 }')
    echo "units=$n ideal_s=$ideal unit_efficiencies=$(echo "$effs" | tr ' ' ',') aggregate=$agg process_cpu=$cpu lowest_below_alone=$rel"
    production_rows+="| $n | $agg | ${effs// /, } | $rel | $cpu of one core |\n"
  done
  {
    echo "Produced by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC'); load average $load_before at the start, $(loadavg) at the end; $kib KiB of S3 records per unit at 115200 baud with line-rate emulation, each unit an \`ordelink-sim\` process of its own, one run per count; ideal line time per unit $ideal s."
    echo
    echo "| units at once | aggregate efficiency | each unit's efficiency, lowest first | lowest unit below the unit alone (goal: within 5 %) | process CPU, whole run (goal: under 40 %) |"
    echo "|---|---|---|---|---|"
    printf '%b' "$production_rows"
  } >"$out/production.md"
  cat "$out/production.md"
  [ "$readme" = 1 ] && readme_block production "$out/production.md"
  return 0
}

# The same with many units: 1, 16, 32 and 64 at once, 64 KiB each (counts
# and size can be given). Each unit's efficiency as its lowest and highest,
# the process CPU of ordelink-cli alone (its own user and system time from
# /usr/bin/time: the instruments are other processes) and that CPU per unit.
station_scale_figures() {  # build out [kib [counts...]]
  local build=$1 out=$2 kib=${3:-64} n fw ideal
  shift 3 2>/dev/null || shift $#
  local counts=("$@")
  [ ${#counts[@]} -gt 0 ] || counts=(1 16 32 64)
  production_firmware "$build" "$out" "$kib" || return 1
  local rows="" alone=""
  for n in "${counts[@]}"; do
    local load_at
    load_at=$(loadavg)
    echo "=== station scale: $n at once, $kib KiB each at 115200 ($load_at)"
    production_run "$build" "$out" "$fw" "$ideal" "$n" "s$n" || return 1
    local low=${run_effs%% *} high=${run_effs##* }
    [ -z "$alone" ] && alone=$low
    local rel per
    rel=$(awk -v w="$low" -v a="$alone" 'BEGIN { printf "%.1f %%", (a - w) / a * 100 }')
    per=$(awk -v c="$run_cpu" -v n="$n" 'BEGIN { printf "%.2f", c / n }')
    echo "units=$n ideal_s=$ideal efficiency_min=$low efficiency_max=$high aggregate=$run_agg process_cpu=$run_cpu% per_unit=$per% lowest_below_first=$rel load=$load_at"
    rows+="| $n | $low – $high | $rel | $run_cpu % | $per % | $load_at |\n"
  done
  {
    echo "Produced by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC'); load average $load_before at the start, $(loadavg) at the end; $kib KiB of S3 records per unit at 115200 baud with line-rate emulation, each unit an \`ordelink-sim\` process of its own, one run per count; ideal line time per unit $ideal s."
    echo
    echo "| units at once | each unit's efficiency, lowest – highest | lowest unit below the first row's (goal: within 5 %) | process CPU of ordelink-cli (goal: under 40 % of one core) | the same per unit | load average at the row's start |"
    echo "|---|---|---|---|---|---|"
    printf '%b' "$rows"
  } >"$out/station-scale.md"
  cat "$out/station-scale.md"
  [ "$readme" = 1 ] && readme_block station-scale "$out/station-scale.md"
  return 0
}

# The station's peak resident memory with 8 units at once against one unit,
# on a 16 MiB firmware: the update file is read and checked once and every
# unit sends from that one image, so 8 units should cost little more than one
# (goal: at most 1.1 x). Each unit an ordelink-sim process of its own with
# line-rate emulation; ordelink-cli --all --count N runs until every unit is
# in its transfer and a few seconds of it have passed, then gets Ctrl-C
# (SIGINT) and ends as a station does; /usr/bin/time -v gives the maximum
# resident set of the whole run.
station_memory_figures() {  # build out
  local build=$1 out=$2 n i fw="$2/memory16.mot" kib=16384
  "$build/bench/bench_transfer" --kib "$kib" --make-file "$fw" >/dev/null || { echo "no firmware file"; return 1; }
  memory_rows=""
  local alone=""
  for n in 1 8; do
    echo "=== station memory: $n at once, $kib KiB each ($(loadavg))"
    local pids=() ports=()
    for i in $(seq "$n"); do
      "$build/ordelink-sim" --ports 1 --instrument 1 --line-rate --erase-ms 50 >"$out/msim-$n-$i.txt" 2>&1 &
      pids+=($!)
    done
    for i in $(seq "$n"); do
      local dev=""
      for _ in $(seq 50); do
        dev=$(sed -n 's/^com1=//p' "$out/msim-$n-$i.txt")
        [ -n "$dev" ] && break
        sleep 0.1
      done
      ports+=(-p "$dev")
    done
    /usr/bin/time -v -o "$out/mtime-$n.txt" \
      "$build/ordelink-cli" --all --count "$n" "${ports[@]}" --json "$fw" >"$out/mevents-$n.jsonl" 2>"$out/merr-$n.txt" &
    local timer=$! cli=""
    for _ in $(seq 50); do
      cli=$(pgrep -P "$timer" | head -n1)
      [ -n "$cli" ] && break
      sleep 0.1
    done
    # Every unit in its transfer, then 5 s more of it.
    for _ in $(seq 600); do
      [ "$(grep -c '"step":"transfer"' "$out/mevents-$n.jsonl" 2>/dev/null | head -n1)" -ge "$n" ] 2>/dev/null && break
      sleep 0.1
    done
    local transferring
    transferring=$(grep '"step":"transfer"' "$out/mevents-$n.jsonl" | sed -n 's/.*"port":"\([^"]*\)".*/\1/p' | sort -u | wc -l)
    sleep 5
    # A station's first Ctrl-C lets the runs past the erase go on to their
    # end (an hour for this file); the second stops them.
    [ -n "$cli" ] && kill -INT "$cli" && sleep 1 && kill -INT "$cli" 2>/dev/null
    wait "$timer"
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
    local rss
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$out/mtime-$n.txt")
    [ -n "$rss" ] || { echo "station memory: no figure"; cat "$out/merr-$n.txt"; return 1; }
    [ "$n" = 1 ] && alone=$rss
    local ratio
    ratio=$(awk -v r="$rss" -v a="$alone" 'BEGIN { printf "%.3f", r / a }')
    echo "units=$n transferring=$transferring max_rss_kib=$rss against_one=$ratio"
    memory_rows+="| $n | $transferring | $rss KiB | $ratio |\n"
  done
  {
    echo "Produced by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC'); load average $load_before at the start, $(loadavg) at the end; a 16 MiB firmware ($(wc -c <"$fw") bytes of S-record text), each unit an \`ordelink-sim\` process with line-rate emulation at 115200 baud; the run ended with two Ctrl-C 5 s after every unit was in its transfer (the first lets runs past the erase go on)."
    echo
    echo "| units at once | units seen in their transfer | peak resident memory of ordelink-cli | against one unit (goal: at most 1.1) |"
    echo "|---|---|---|---|"
    printf '%b' "$memory_rows"
  } >"$out/station-memory.md"
  cat "$out/station-memory.md"
  [ "$readme" = 1 ] && readme_block station-memory "$out/station-memory.md"
  return 0
}
