# shellcheck shell=bash
# shellcheck disable=SC2154  # command_line, load_before, readme, out: set by scripts/bench
# Sourced by scripts/bench: ordelink-cli --all updating 1, 4 and 8 virtual
# instruments at once, each in an ordelink-sim process of its own with
# line-rate emulation, 256 KiB each at 115200 baud, one run per count.
#
# Each unit's transfer time comes from the program's --json progress events:
# from its first "transfer data" (the tenths repeat the state) to its "Start qd9" (the main loop stamps the
# events within its 20 ms pass, under 0.1 % of a unit's minute of line time).
# ideal = Σ over every line of (characters sent + 1) × 10 / 115200, as the
# transfer bench counts it. Aggregate = units × ideal / (first "transfer data"
# to last "Start qd9"). Process CPU = user + system time of the whole program
# run / its wall time, from /usr/bin/time.

production_figures() {  # build out kib
  local build=$1 out=$2 kib=$3 n i fw="$2/production.mot"
  "$build/bench/bench_transfer" --kib "$kib" --make-file "$fw" >/dev/null || { echo "no firmware file"; return 1; }
  local ideal
  ideal=$(tr -d '\r' <"$fw" | awk 'NF { s += length($0) + 1 } END { printf "%.4f", s * 10 / 115200 }')
  production_rows=""
  local alone=""
  for n in 1 4 8; do
    echo "=== production bench: $n at once, $kib KiB each at 115200 ($(loadavg))"
    local pids=() ports=()
    for i in $(seq "$n"); do
      "$build/ordelink-sim" --ports 1 --instrument 1 --line-rate --erase-ms 50 >"$out/sim-$n-$i.txt" 2>&1 &
      pids+=($!)
    done
    for i in $(seq "$n"); do
      local dev=""
      for _ in $(seq 50); do
        dev=$(sed -n 's/^com1=//p' "$out/sim-$n-$i.txt")
        [ -n "$dev" ] && break
        sleep 0.1
      done
      ports+=(-p "$dev")
    done
    /usr/bin/time -f "%U %S %e" -o "$out/time-$n.txt" \
      "$build/ordelink-cli" --all --count "$n" "${ports[@]}" --json "$fw" >"$out/events-$n.jsonl" 2>"$out/err-$n.txt"
    local status=$?
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
    if [ $status -ne 0 ]; then
      echo "production bench: ordelink-cli ended with $status"; cat "$out/err-$n.txt"; return 1
    fi
    # Per unit: the span from its "transfer data" to its "Start qd9".
    local spans
    spans=$(sed -n 's/.*"elapsed":\([0-9.]*\),"port":"\([^"]*\)".*"state":"\(transfer data\|Start qd9\)".*/\2 \1 \3/p' \
      "$out/events-$n.jsonl" | awk '
        $3 == "transfer" && !($1 in a) { a[$1] = $2; if (first == "" || $2 < first) first = $2 }
        $3 == "Start" && !($1 in b) { b[$1] = $2; if ($2 > last) last = $2 }
        END { for (p in a) printf "%s %.4f\n", p, b[p] - a[p]; printf "ALL %.4f\n", last - first }')
    local effs agg
    effs=$(printf '%s\n' "$spans" | awk -v i="$ideal" '$1 != "ALL" { printf "%.4f\n", i / $2 }' | sort -g)
    agg=$(printf '%s\n' "$spans" | awk -v i="$ideal" -v n="$n" '$1 == "ALL" { printf "%.4f", n * i / $2 }')
    [ "$n" = 1 ] && alone=$effs
    local worst cpu
    worst=$(printf '%s\n' "$effs" | head -n1)
    cpu=$(awk '{ printf "%.1f %%", ($1 + $2) / $3 * 100 }' "$out/time-$n.txt")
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
