# shellcheck shell=sh
# Helpers of the guest's side of the serial-driver stage, sourced by its init:
# the host's commands call them by name.

fw=/vm/firmware.mot

# Tells the host something while a command runs.
say() { echo "@@$*" >/dev/console; }

# The stable name of the FTDI adapter with this USB serial number.
byid() { echo "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_$1-if00-port0"; }

# Waits (bounded) until udev has made the adapter's stable name, and prints
# the node it points to.
plugged() {  # serial
  udevadm wait --timeout=20 "$(byid "$1")" >/dev/null && readlink -f "$(byid "$1")"
}
unplugged() {  # serial
  udevadm wait --removed --timeout=20 "$(byid "$1")" >/dev/null
}

# The kernel's count of tty opens by ordelink-cli, from a kprobe on tty_open.
opens_start() {
  mountpoint -q /sys/kernel/tracing || mount -t tracefs tracefs /sys/kernel/tracing
  t=/sys/kernel/tracing
  echo 0 >$t/tracing_on
  [ -d $t/events/kprobes/ttyopen ] || echo 'p:ttyopen tty_open' >>$t/kprobe_events
  echo 'comm == "ordelink-cli"' >$t/events/kprobes/ttyopen/filter
  echo 1 >$t/events/kprobes/ttyopen/enable
  echo >$t/trace
  echo 1 >$t/tracing_on
}
opens_count() {
  t=/sys/kernel/tracing
  echo 0 >$t/tracing_on
  grep -c 'ttyopen:' $t/trace
}

# Runs ordelink-cli; its standard error goes to /tmp/err, its standard output
# to /tmp/outp, its exit status is printed as "status=N".
cli() {
  /vm/ordelink-cli "$@" >/tmp/outp 2>/tmp/err
  echo "status=$?"
}
# Runs ordelink-cli ARGS... in the background, says "OPEN" once the kernel
# lists PORT among its open files (or after 20 s), and waits for it; its
# output as cli's, and "status=N".
cli_held() {  # port args...
  port=$(readlink -f "$1"); shift
  /vm/ordelink-cli "$@" >/tmp/outp 2>/tmp/err &
  pid=$!
  n=0
  while [ $n -lt 2000 ]; do
    for fd in "/proc/$pid/fd"/*; do
      [ "$(readlink "$fd")" = "$port" ] && n=2000
    done
    n=$((n + 1))
    sleep 0.01
  done
  say OPEN
  wait $pid
  echo "status=$?"
}
# The guest's clock in milliseconds.
now_ms() { read -r up _ </proc/uptime; echo $(( ${up%.*} * 1000 + ${up#*.} * 10 )); }

# Runs ordelink-cli --json ARGS...; the first time a line of its output
# matches the shell pattern PATTERN (within *...*), runs the shell command HOOK. The JSON lines go to /tmp/outp, standard error
# to /tmp/err; prints "status=N".
cli_hook() {  # pattern hook args...
  pattern=$1 hook=$2; shift 2
  rm -f /tmp/outp
  { /vm/ordelink-cli --json "$@" 2>/tmp/err; echo "status=$?" >/tmp/status; } | {
    hooked=
    while IFS= read -r line; do
      echo "$line" >>/tmp/outp
      # shellcheck disable=SC2254  # the pattern is the caller's
      case $hooked$line in *$pattern*) hooked=1; eval "$hook" ;; esac
    done
  }
  cat /tmp/status
}

# A station: ordelink-cli --json ARGS...; says "UNIT <result>" as each
# update ends, and stops it (as Ctrl-C does) after COUNT of them. Prints
# "status=N" and its standard error.
station() {  # count args...
  count=$1; shift
  rm -f /tmp/outp
  { /vm/ordelink-cli --json "$@" 2>/tmp/err; echo "status=$?" >/tmp/status; } | {
    units=0
    while IFS= read -r line; do
      echo "$line" >>/tmp/outp
      case $line in
        *'"event":"end"'*)
          result=${line#*\"result\":}
          say "UNIT ${result%%[!0-9]*}"
          units=$((units + 1))
          [ "$units" -lt "$count" ] || kill -INT "$(pidof ordelink-cli)"
          ;;
      esac
    done
  }
  cat /tmp/status /tmp/err
}

# Holds PORT with ordelink-cli (its instrument stays silent); once the
# program listens, prints the port's modem lines and the exit status of a
# second opener, a user in dialout ("user=N") and root ("root=N").
hold() {  # port
  /vm/ordelink-cli -p "$1" --scan-seconds 30 $fw 2>&1 >/dev/null | {
    while IFS= read -r line; do
      case $line in
        *"listening on"*)
          /vm/portstate "$1"
          su op -s /bin/sh -c "/vm/ordelink-cli -p $1 $fw" >/tmp/user.out 2>&1
          echo "user=$?"
          /vm/ordelink-cli -p "$1" $fw >/tmp/root.out 2>&1
          echo "root=$?"
          cat /tmp/user.out /tmp/root.out
          kill "$(pidof ordelink-cli)"
          ;;
      esac
    done
  }
}

# A port's line settings and low-latency flag, as "WHEN=settings".
portsettings() {  # port when
  echo "$2=$(stty -g <"$1")/$(/vm/portstate "$1" | sed 's/.*low_latency=/low_latency=/')"
}
