#!/usr/bin/env bash
# Prepares the guest of the serial-driver stage, once per machine: a Debian
# kernel and a base initramfs (busybox, systemd-udevd with Debian's rules, the
# kernel's USB and USB-serial modules), all from Debian's packages, fetched
# with apt-get download and unpacked with dpkg -x into a cache outside the
# checkout. Nothing is installed on the host. Prints the cache directory,
# which holds vmlinuz and base.cpio.
#   tests/vm/prepare.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${ORDELINK_CACHE:-$HOME/.cache/ordelink}"

# One look at apt's lists (each takes about a second): the kernel the
# metapackage names, and the versions of everything.
others=(busybox-static udev libsystemd-shared libkmod2 kmod)
versions=$(apt-cache show --no-all-versions linux-image-amd64 "${others[@]}" 2>/dev/null \
  | grep -E '^(Package|Version|Depends):')
kernel=$(sed -n '/^Package: linux-image-amd64$/,/^Package:/s/^Depends: \(linux-image-[0-9][^ ,]*\).*/\1/p' <<<"$versions" | head -n 1)
[ -n "$kernel" ] || { echo "no Debian kernel package found (apt-cache show linux-image-amd64)" >&2; exit 1; }
packages=("$kernel" "${others[@]}")
hash=$( (echo "$versions"; cat "$here/prepare.sh" "$here/init") | sha256sum | cut -c1-12)
dir="$cache/vm-$hash"
[ -f "$dir/.complete" ] && { echo "$dir"; exit 0; }
# One run prepares, another one beside it waits for that.
mkdir -p "$cache"
exec 9>"$cache/vm.lock"
flock -w 600 9 || { echo "another run kept $cache/vm.lock for 10 minutes" >&2; exit 1; }
[ -f "$dir/.complete" ] && { echo "$dir"; exit 0; }
rm -rf "$dir"
# Guests of other packages or scripts, made more than a day ago, go.
find "$cache" -maxdepth 1 -name 'vm-*' -mtime +0 -exec rm -rf {} +
mkdir -p "$dir/debs" "$dir/pkg" "$dir/root"
# apt's download user must be able to write into the directory.
chmod 777 "$dir/debs"
(cd "$dir/debs" && apt-get download -q "${packages[@]}" >/dev/null 2>&1) \
  || (cd "$dir/debs" && apt-get download "${packages[@]}" >&2) \
  || { echo "apt-get download ${packages[*]} failed" >&2; exit 1; }
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/pkg"; done
pkg="$dir/pkg"
root="$dir/root"
ver=${kernel#linux-image-}
cp "$pkg/boot/vmlinuz-$ver" "$dir/vmlinuz"

# The guest's tree: busybox's programs, udev, and the modules of the USB host
# controllers, the USB core and the USB-serial drivers.
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,run,tmp,root,home/op,lib/modules,lib/udev}
cp "$pkg/bin/busybox" "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
mods="lib/modules/$ver"
mkdir -p "$root/$mods/kernel/drivers/usb"
for sub in common core host serial; do
  cp -a "$pkg/$mods/kernel/drivers/usb/$sub" "$root/$mods/kernel/drivers/usb/"
done
cp "$pkg/$mods"/modules.builtin* "$pkg/$mods/modules.order" "$root/$mods/"
libs="$pkg/lib/x86_64-linux-gnu:$pkg/usr/lib/x86_64-linux-gnu:$pkg/usr/lib/x86_64-linux-gnu/systemd:$pkg/lib/systemd"
ln -s "$pkg/bin/kmod" "$dir/depmod"   # kmod acts by the name it is called by
LD_LIBRARY_PATH="$libs" "$dir/depmod" -b "$root" "$ver"

cp -a "$pkg/lib/udev/rules.d" "$root/lib/udev/"
cp "$pkg/bin/udevadm" "$root/bin/udevadm"
mkdir -p "$root/lib/systemd"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"

# Every library a program names, as ldd finds it: the packages' own copies
# where they hold it, else the host's (the same Debian release).
copy_libs() {  # program...
  local lib dest
  for lib in $(LD_LIBRARY_PATH="$libs" ldd "$@" | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | sort -u); do
    dest=${lib#"$pkg"}
    [ -e "$root$dest" ] && continue
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$lib" "$root$dest"
  done
}
copy_libs "$root/bin/udevadm"

cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
op:x:1000:1000:operator:/home/op:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
tty:x:5:
dialout:x:20:op
op:x:1000:
EOF
echo 'passwd: files
group: files' >"$root/etc/nsswitch.conf"
cp "$here/init" "$root/init"
chmod 755 "$root/init"

(cd "$root" && find . | LC_ALL=C sort | "$root/bin/busybox" cpio -o -H newc 2>/dev/null) >"$dir/base.cpio"
rm -rf "$dir/debs" "$dir/pkg" "$dir/root" "$dir/depmod"
touch "$dir/.complete"
echo "$dir"
