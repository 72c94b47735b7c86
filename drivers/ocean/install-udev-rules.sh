#!/bin/sh
# Lets the user at this machine open Ocean Insight spectrometers (USB id 2457).
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
exec /bin/sh "$here/../install-rules.sh" "$here/60-halvora-ocean.rules" 2457
