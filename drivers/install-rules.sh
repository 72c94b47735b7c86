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
# Written under a temporary name and renamed, so udev never reads half a rule. This runs as
# root: the temporary file is made fresh by mktemp (never an entry someone placed there before),
# and the rename replaces whatever sits at the rule's name, a link included, without following it
# (-T: a link to a folder is not a folder to move into). udev reads only *.rules names.
target="$target_dir/$(basename "$rule_file")"
tmp=$(mktemp "$target_dir/.$(basename "$rule_file").XXXXXX")
trap 'rm -f "$tmp"' EXIT
cat "$rule_file" >"$tmp"
chmod 0644 "$tmp"
mv -f -T "$tmp" "$target"
trap - EXIT

if [ -z "$root" ]; then
  udevadm control --reload-rules
  udevadm trigger --subsystem-match=usb --attr-match=idVendor="$vendor_id"
fi
echo "installed $target"
