#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need.
# Safe to run again: packages already present are skipped, apt-get update runs at most once.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.4-dev libcpp-httplib-dev
  xvfb xauth imagemagick chromium fonts-wqy-microhei x11-utils libxtst-dev libxdamage-dev libegl-dev
  strace
  nodejs npm
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine's own Node.js may come from outside Debian; keep it when it works.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "[setup] Debian packages present"
fi

# The page's packages, exactly as package-lock.json records them.
if [ -f kestrune-prototype/package-lock.json ]; then
  stamp=kestrune-prototype/node_modules/.halvora-lock
  if [ ! -f "$stamp" ] || ! cmp -s kestrune-prototype/package-lock.json "$stamp"; then
    echo "[setup] npm ci (page)"
    (cd kestrune-prototype && npm ci --no-audit --no-fund)
    cp kestrune-prototype/package-lock.json "$stamp"
  else
    echo "[setup] page packages present"
  fi
fi

# The end-to-end suites' driver (playwright-core only: it drives Debian's Chromium and
# never downloads a browser).
if [ -f e2e/package-lock.json ]; then
  stamp=e2e/node_modules/.halvora-lock
  if [ ! -f "$stamp" ] || ! cmp -s e2e/package-lock.json "$stamp"; then
    echo "[setup] npm ci (e2e)"
    (cd e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    cp e2e/package-lock.json "$stamp"
  else
    echo "[setup] e2e packages present"
  fi
fi
