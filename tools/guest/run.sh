#!/bin/bash
# Runs a command under Debian 12's own kernel (6.1) in a qemu guest that sees this machine's /
# read-only, so that tests reach a kernel older than the one they are built on:
#
#   tools/guest/run.sh COMMAND...
#
# COMMAND runs under /bin/sh in the same directory, with TMPDIR on a tmpfs; its output is
# printed as it comes and its exit status is this script's. Needs qemu-system-x86 and
# busybox-static (make guest-test installs them). The kernel package is downloaded once into
# ~/.cache/vorlan-guest; nothing is installed.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/vorlan-guest
# A stuck guest must not hold up CI: the tests take a few minutes without KVM.
limit_seconds=900
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p"

newest_kernel() {
    # The plain flavour: -cloud- has no 9p.
    apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' | cut -d' ' -f1 | sort -V | tail -n 1
}

package=$(newest_kernel)
if [ -z "$package" ]; then
    apt-get update >&2
    package=$(newest_kernel)
fi
[ -n "$package" ] || { echo "$0: no linux-image-6.1.0-*-amd64-unsigned package in apt's lists" >&2; exit 1; }

kernel=$cache/$package
if [ ! -f "$kernel/vmlinuz" ]; then
    mkdir -p "$cache"
    download=$(mktemp -d "$cache/.download.XXXXXX")
    (cd "$download" && apt-get download -q -o APT::Sandbox::User=root "$package" >&2)
    dpkg-deb -x "$download"/*.deb "$download/root"
    mkdir "$download/kernel" "$download/kernel/modules"
    cp "$download"/root/boot/vmlinuz-* "$download/kernel/vmlinuz"
    for m in $modules; do
        ko=$(find "$download/root/lib/modules" -name "$m.ko")
        [ -n "$ko" ] || { echo "$0: $package has no $m.ko" >&2; exit 1; }
        cp "$ko" "$download/kernel/modules/"
    done
    # Only the newest is kept.
    rm -rf "$cache"/linux-image-*
    mv "$download/kernel" "$kernel"
    rm -rf "$download"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/initramfs
mkdir -p "$root"/{bin,proc,sys,dev,host,results}
cp /bin/busybox "$root/bin/"
cp -r "$kernel/modules" "$root/"
cp "$here/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$work/initramfs.cpio"
mkdir "$work/results"
echo "$*" >"$work/results/command"
echo "$PWD" >"$work/results/directory"

qemu=(timeout -k 10 "$limit_seconds" qemu-system-x86_64 -cpu max -smp 4 -m 4G
    -nodefaults -no-reboot -display none -monitor none -serial stdio
    -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio" -append "console=ttyS0 quiet panic=-1"
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap
    -virtfs "local,path=$work/results,mount_tag=results,security_model=none")

echo "guest: $package, command: $*"
started=$(date +%s)
rc=0
# KVM where it works. Some nested hosts offer /dev/kvm yet abort on -cpu max or hang at boot: a
# guest that has not started the command (init writes results/started) within a minute runs
# again under TCG.
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    "${qemu[@]}" -accel kvm </dev/null &
    pid=$!
    for _ in $(seq 60); do
        if [ -f "$work/results/started" ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 1
    done
    if [ -f "$work/results/started" ]; then
        wait "$pid" || rc=$?
    else
        kill "$pid" 2>/dev/null || true
        wait "$pid" || true
        echo "guest: KVM did not start the guest; running it under TCG"
        "${qemu[@]}" -accel tcg </dev/null || rc=$?
    fi
else
    "${qemu[@]}" -accel tcg </dev/null || rc=$?
fi
echo "guest: ran for $(($(date +%s) - started)) s"
if [ "$rc" -eq 124 ]; then
    echo "guest: stopped after $limit_seconds s" >&2
    exit 1
fi
if [ ! -f "$work/results/status" ]; then
    echo "guest: ended (qemu status $rc) before the command did" >&2
    exit 1
fi
exit "$(cat "$work/results/status")"
