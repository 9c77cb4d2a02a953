#!/usr/bin/env bash
# Generates src/ding.mp3, the chime played before every spoken call.
#
# The chime is our own: two soft bell-like tones a major third apart (E5, then
# C5, the familiar "ding-dong" of public-address systems), each a sine with two
# quieter overtones, with a short rounded attack so it does not click and a
# long decay so it does not startle a waiting room. Every partial stays below
# 2 kHz and the mix is low-passed at 3 kHz: small TV speakers reproduce this
# range well and it carries over waiting-room noise without being shrill.
# The whole chime lasts a little over one second, so it has died away before
# the spoken call starts 1.5 s after the chime.
#
# The MP3 starts with an ID3v2 tag, so the shell's content sniffing serves it
# as audio/mpeg. Output is mono 64 kbit/s, a few kilobytes.
#
# Usage: scripts/make-chime.sh [output.mp3]   (needs sox, lame)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-src/ding.mp3}

for tool in sox lame; do
  command -v "$tool" >/dev/null || { echo "make-chime: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

# sox dithers with random noise whenever it reduces the sample size; its
# repeatable mode seeds that noise, so the same script gives the same file.
sox() { command sox -R "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=44100

# One bell tone: fundamental plus the 2nd and 3rd partials at -10 dB and
# -20 dB. Arguments: output file, fundamental in Hz, length in seconds, start
# delay in seconds.
bell_tone() {
  local file=$1 freq=$2 length=$3 delay=$4
  local partials=()
  local spec ratio gain
  for spec in 1:1.0 2:0.32 3:0.10; do
    ratio=${spec%%:*}
    gain=${spec#*:}
    partials+=("-v" "$gain" "$work/partial-$ratio.wav")
    sox -n -r "$rate" -c 1 -b 16 "$work/partial-$ratio.wav" \
      synth "$length" sine "$(awk -v f="$freq" -v r="$ratio" 'BEGIN { printf "%.2f", f * r }')"
  done
  # A 15 ms quarter-sine attack so the tone starts without a click, then a
  # squared linear decay over the whole tone (two linear fades in a row):
  # close to the exponential fade of a struck metal bar, about -12 dB at
  # half its length and silent at its end.
  sox -m "${partials[@]}" "$file" \
    fade q 0.015 \
    fade t 0 "$length" "$length" \
    fade t 0 "$length" "$length" \
    pad "$delay" 0
}

bell_tone "$work/ding.wav" 659.25 0.80 0.00
bell_tone "$work/dong.wav" 523.25 0.75 0.36

# Mix the two tones, keep everything at or below 3 kHz and leave 3 dB of
# headroom so the MP3 decoder's small overshoots can never clip.
sox -m "$work/ding.wav" "$work/dong.wav" "$work/chime.wav" sinc -3000 gain -n -3

lame --quiet -m m -b 64 --cbr --resample 44.1 \
  --add-id3v2 --id3v2-only --tt "Chime" --ta "vorlane" \
  "$work/chime.wav" "$work/chime.mp3"

# Check what we are about to commit: ID3 tag first, no clipped samples, and
# next to no energy above 3 kHz.
if [[ "$(head -c 3 "$work/chime.mp3")" != "ID3" ]]; then
  echo "make-chime: the MP3 does not start with an ID3 tag" >&2
  exit 1
fi
peak=$(sox "$work/chime.mp3" -n stat 2>&1 | awk '/^Maximum amplitude/ { max = $3 } /^Minimum amplitude/ { min = -$3 } END { print (max > min ? max : min) }')
high=$(sox "$work/chime.mp3" -n sinc 3300 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
total=$(sox "$work/chime.mp3" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
length=$(command sox --i -D "$work/chime.mp3")
echo "make-chime: length ${length}s, peak $peak, RMS $total, RMS above 3.3 kHz $high"
awk -v p="$peak" 'BEGIN { exit !(p < 0.99) }' || { echo "make-chime: the chime clips" >&2; exit 1; }
awk -v h="$high" -v t="$total" 'BEGIN { exit !(h < t * 0.01) }' || { echo "make-chime: too much energy above 3 kHz" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
cp "$work/chime.mp3" "$out"
echo "make-chime: wrote $out ($(stat -c %s "$out") bytes)"
