#!/bin/sh
# The main job: builds the pixtune tool, makes the sample chart and runs the
# adjustments on it. Results go to out/demo/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$jobs" --target pixtune_cli make_chart

bin=build/release
dest=out/demo
mkdir -p "$dest"
"$bin/make_chart" "$dest/chart.png"
run() {
  name=$1; shift
  echo "pixtune $name $dest/chart.png $dest/$name.png $*"
  "$bin/pixtune" "$name" "$dest/chart.png" "$dest/$name.png" "$@"
}
run brightness 30
run contrast 40
run invert
echo "results in $dest/"
