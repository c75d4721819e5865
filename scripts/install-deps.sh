#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when something is missing.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libssl-dev libboost-dev nlohmann-json3-dev libbrotli-dev libsodium-dev
  libpulse-dev libwebrtc-audio-processing-dev libsndfile1-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus webkit2gtk-driver xdotool x11-utils libxtst-dev
  pulseaudio pulseaudio-utils espeak-ng sox chromium
  desktop-file-utils xdg-utils fonts-noto-color-emoji
  poppler-utils unzip zip catdoc libgdk-pixbuf-2.0-dev heif-gdk-pixbuf libheif-examples
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-libav
  pocketsphinx pocketsphinx-en-us libpocketsphinx-dev libsphinxbase-dev lame libmp3lame-dev
)
missing=()
# Node may come from another source than Debian's packages; only ask apt for it when it is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
