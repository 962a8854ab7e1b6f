#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the demo's gallery as a browser shows it: opens out/demo/index.html
# in Debian's headless Chromium through Selenium and chromium-driver, checks
# that every image loaded and decoded, that the page has a card for each
# adjustment `pixtune --help` lists, for the chain and for the batch run, that
# every slider position shows its own results and command and that every
# card's divider follows a drag, and saves a screenshot of the whole page to
# out/demo/screenshot.png. Prints one final line; exits 0 or 1.
#
#   scripts/check-gallery.sh            runs scripts/demo.sh first when the page is missing
#   scripts/check-gallery.sh --no-demo  never runs it (PIXTUNE_GALLERY_NO_DEMO=1 too)
#
# PIXTUNE_BUILD_DIR and PIXTUNE_DEMO_DIR as for scripts/demo.sh;
# PIXTUNE_GALLERY_TIMEOUT bounds the browser's part in seconds (default 180).
set -eu
cd "$(dirname "$0")/.."
no_demo=${PIXTUNE_GALLERY_NO_DEMO:-0}
case ${1:-} in
  --no-demo) no_demo=1 ;;
  "") ;;
  *) echo "usage: scripts/check-gallery.sh [--no-demo]" >&2; exit 2 ;;
esac
build=${PIXTUNE_BUILD_DIR:-build/release}
dest=${PIXTUNE_DEMO_DIR:-out/demo}

if [ ! -f "$dest/index.html" ] || [ ! -x "$build/pixtune" ]; then
  if [ "$no_demo" = 1 ]; then
    echo "gallery check: FAILED: no $dest/index.html or $build/pixtune (run scripts/demo.sh)"
    exit 1
  fi
  scripts/demo.sh
fi
scripts/install-deps.sh chromium chromium-driver python3-selenium python3-pil

# The adjustments as the tool lists them: the indented lines under "Adjustments:".
names=$("$build/pixtune" --help | awk '/^Adjustments:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { exit }')
if [ -z "$names" ]; then
  echo "gallery check: FAILED: $build/pixtune --help lists no adjustments"
  exit 1
fi

# Debian's python3, for Debian's Selenium.
# shellcheck disable=SC2086  # one name a word
exec /usr/bin/python3 tools/check_gallery.py "$dest/index.html" "$dest/screenshot.png" $names
