#!/bin/sh
# Installs one udev rule file and makes udev apply it to the devices already attached.
#
#   install-rules.sh <rule file> <USB vendor id>
#
# HALVORA_UDEV_ROOT puts the rule under another root folder and skips telling udev, so the
# installation can be checked without administrator rights. pkexec starts programs with a
# clean environment, so an elevated run always installs into the real system.
set -eu

rule_file=$1
vendor_id=$2
root=${HALVORA_UDEV_ROOT:-}
target_dir="$root/etc/udev/rules.d"

[ -f "$rule_file" ] || { echo "rule file not found: $rule_file" >&2; exit 2; }
mkdir -p "$target_dir"
# Written under a temporary name and renamed, so udev never reads half a rule.
target="$target_dir/$(basename "$rule_file")"
cp "$rule_file" "$target.tmp"
chmod 0644 "$target.tmp"
mv -f "$target.tmp" "$target"

if [ -z "$root" ]; then
  udevadm control --reload-rules
  udevadm trigger --subsystem-match=usb --attr-match=idVendor="$vendor_id"
fi
echo "installed $target"
