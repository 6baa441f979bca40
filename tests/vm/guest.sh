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
# The guest's clock in milliseconds.
now_ms() { read -r up _ </proc/uptime; echo $(( ${up%.*} * 1000 + ${up#*.} * 10 )); }
