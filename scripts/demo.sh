#!/bin/sh
# SPDX-License-Identifier: MIT
# The main job: builds the pixtune tool, makes the sample chart, runs all
# seventeen adjustments on it (and one chain and one batch run), and writes
# out/demo/index.html showing the original beside each result with the command
# that made it. scripts/check-gallery.sh opens the page in a headless browser
# and checks that every image shows.
# PIXTUNE_BUILD_DIR and PIXTUNE_DEMO_DIR change the build and the result
# directories (default build/release and out/demo).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${PIXTUNE_BUILD_DIR:-build/release}
dest=${PIXTUNE_DEMO_DIR:-out/demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target pixtune_cli make_chart

bin=$(cd "$build" && pwd)
rm -rf "$dest"
mkdir -p "$dest"
cd "$dest"

"$bin/make_chart" chart.png
entries=""  # one "input|output|command" per line, for the page

# run INPUT NAME PARAMETERS...: one adjustment of INPUT into NAME.png
run() {
  input=$1 name=$2
  shift 2
  command="pixtune $name $input $name.png${*:+ $*}"
  echo "$command"
  "$bin/pixtune" "$name" "$input" "$name.png" "$@"
  entries="$entries$input|$name.png|$command
"
}

run chart.png brightness 30
run chart.png contrast 40
run chart.png invert
run chart.png gamma 1.8
run chart.png levels 40 210 1.2
# The chart already spans every level; auto-levels gets a flattened copy.
echo "pixtune contrast chart.png chart-flat.png -50"
"$bin/pixtune" contrast chart.png chart-flat.png -50
run chart-flat.png auto-levels
run chart.png curves 0:0,64:36,192:224,255:255
run chart.png vignette 70 60
run chart.png grayscale
run chart.png sepia
run chart.png replace 255 0 0 0 160 255 150
run chart.png white-balance 20
run chart.png colorize 255 140 0 40
run chart.png color-balance 0 0 12 0 0 0 12 4 0
run chart.png saturation 60
run chart.png hue 120
run chart.png selective 120 10 45 60 0 -60 0 0 40

# A chain: three adjustments on one decoded image, written once.
chain_words="chart.png chain.png levels 16 235 1.1 saturation 30 vignette 40 80"
chain="pixtune chain $chain_words"
echo "$chain"
# shellcheck disable=SC2086  # the words, split at their spaces
"$bin/pixtune" chain $chain_words

batch="pixtune sepia --out-dir batch --format jpg chart.png chart-flat.png"
echo "$batch"
"$bin/pixtune" sepia --out-dir batch --format jpg chart.png chart-flat.png

escape() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }

{
  cat <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>pixtune demo</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 2rem; background: #f4f4f4; color: #222; }
  h1 { font-size: 1.5rem; }
  .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(560px, 1fr)); gap: 1.5rem; }
  figure { margin: 0; background: #fff; padding: 0.75rem; border-radius: 6px; box-shadow: 0 1px 3px #0002; }
  .pair { display: flex; gap: 0.5rem; }
  .pair div { flex: 1; text-align: center; font-size: 0.8rem; color: #666; }
  /* A checkerboard behind the images, so that transparency shows, and a thin
     border, so that a white result stays apart from the white panel. */
  img { width: 100%; display: block; box-sizing: border-box; border: 1px solid #999;
        background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
  figure h3 { margin: 0 0 0.5rem; font-size: 1rem; }
  .note { color: #555; font-size: 0.9rem; }
  figcaption { margin-top: 0.5rem; }
  code { font-size: 0.9rem; background: #eee; padding: 0.1rem 0.3rem; border-radius: 3px; }
</style>
</head>
<body>
<h1>pixtune: the seventeen adjustments on the sample chart</h1>
<p>Each panel shows the input on the left and the result on the right, with the command that
made it (run in this directory). The chart has a hue sweep across, light to dark down, a grey
ramp at the bottom and a half-transparent band: alpha passes through every adjustment untouched.</p>
<div class="grid">
EOF
  # One figure per adjustment, its id the adjustment's name.
  printf '%s' "$entries" | while IFS='|' read -r input output command; do
    [ -n "$input" ] || continue
    name=${output%.png}
    printf '<figure id="%s">\n<h3>%s</h3>\n<div class="pair">\n' "$(escape "$name")" "$(escape "$name")"
    printf '  <div><img src="%s" alt="input %s">input</div>\n' "$(escape "$input")" "$(escape "$input")"
    printf '  <div><img src="%s" alt="result %s">result</div>\n' "$(escape "$output")" "$(escape "$output")"
    printf '</div>\n<figcaption><code>%s</code></figcaption>\n</figure>\n' "$(escape "$command")"
  done
  printf '</div>\n<section id="chain">\n<h2>A chain</h2>\n'
  printf '<p>Levels, then saturation, then a vignette, on one decoded image written once.</p>\n'
  printf '<div class="grid">\n<figure>\n<div class="pair">\n'
  printf '  <div><img src="chart.png" alt="input chart.png">input</div>\n'
  printf '  <div><img src="chain.png" alt="result chain.png">result</div>\n'
  printf '</div>\n<figcaption><code>%s</code></figcaption>\n</figure>\n</div>\n</section>\n' "$(escape "$chain")"
  printf '<section id="batch">\n<h2>Batch mode</h2>\n<p><code>%s</code> wrote:</p>\n' "$(escape "$batch")"
  printf '<div class="grid">\n'
  for input in chart.png chart-flat.png; do
    output="batch/${input%.png}.jpg"
    printf '<figure>\n<div class="pair">\n'
    printf '  <div><img src="%s" alt="input">input</div>\n' "$(escape "$input")"
    printf '  <div><img src="%s" alt="result">%s</div>\n' "$(escape "$output")" "$(escape "$output")"
    printf '</div>\n</figure>\n'
  done
  printf '</div>\n'
  printf '<p class="note">JPEG carries no alpha: the half-transparent band of the chart comes out opaque\n'
  printf 'in these results (the checkerboard does not show through it), where every PNG result keeps it.</p>\n'
  printf '</section>\n</body>\n</html>\n'
} >index.html

case $dest in
  /*) page=$dest/index.html ;;
  *) page=$root/$dest/index.html ;;
esac
echo "results and index.html in $dest/ (open $page)"
