#!/bin/sh
# SPDX-License-Identifier: MIT
# The main job: builds the pixtune tool (with its manual page and bash
# completion) and runs every adjustment on a real
# photograph and on the generated sample chart, each at a few values of its
# main parameter (and one chain and one batch run), then writes
# out/demo/index.html: a static page with a card per adjustment, a
# before/after divider to drag, a slider over the values with the command
# that made each result, and the tool's help for it.
# scripts/check-gallery.sh opens the page in a headless browser and checks it.
#
#   scripts/demo.sh                 on the photograph of Debian's mate-backgrounds
#   scripts/demo.sh --photo FILE    on a photograph of your own (JPEG, PNG or BMP)
#
# PIXTUNE_BUILD_DIR and PIXTUNE_DEMO_DIR change the build and the result
# directories (default build/release and out/demo).
set -eu
# FILE as the caller named it, from the caller's directory.
caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
default_photo=/usr/share/backgrounds/mate/nature/LadyBird.jpg
photo=""
case ${1:-} in
  --photo)
    [ $# -eq 2 ] || { echo "usage: scripts/demo.sh [--photo FILE]" >&2; exit 2; }
    photo=$2
    case $photo in /*) ;; *) photo=$caller/$photo ;; esac
    [ -f "$photo" ] || { echo "demo: no such file: $2" >&2; exit 2; }
    ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--photo FILE]" >&2; exit 2 ;;
esac
if [ -z "$photo" ]; then
  scripts/install-deps.sh mate-backgrounds
  photo=$default_photo
else
  scripts/install-deps.sh
fi
jobs=$(nproc 2>/dev/null || echo 2)
build=${PIXTUNE_BUILD_DIR:-build/release}
dest=${PIXTUNE_DEMO_DIR:-out/demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target pixtune_cli pixtune_docs make_chart make_preview

bin=$(cd "$build" && pwd)
rm -rf "$dest"
mkdir -p "$dest"
cd "$dest"

"$bin/make_chart" chart.png
"$bin/make_preview" "$photo" photo.jpg
# The chart already spans every level; auto-levels gets a flattened copy.
echo "pixtune contrast chart.png chart-flat.png -50"
"$bin/pixtune" contrast chart.png chart-flat.png -50
python3 "$root/tools/make_gallery.py" "$bin/pixtune" "$photo"

case $dest in
  /*) page=$dest/index.html ;;
  *) page=$root/$dest/index.html ;;
esac
echo "results and index.html in $dest/ (open $page)"
echo "the tool is $bin/pixtune, its manual page $bin/pixtune.1 (man -l $bin/pixtune.1), its bash completion $bin/pixtune.bash"
