#!/bin/sh
# Lets the user at this machine open Tolvex spectrometers (FTDI USB id 0403) through the
# D2XX library.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
exec /bin/sh "$here/../install-rules.sh" "$here/60-halvora-tolvex-ftdi.rules" 0403
