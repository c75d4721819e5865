#!/usr/bin/env bash
# Speech for the echo benchmark: far-end and near-end talkers, mono 48 kHz 16-bit WAV.
#   bench/recap/make_fixture.sh OUTDIR
set -euo pipefail
out=${1:?usage: $0 OUTDIR}
mkdir -p "$out"
far_text="The quarterly numbers are in, and the team would like to walk through them before Friday. \
Revenue grew in every region, although support costs rose faster than we planned. \
Please send me your questions about the forecast by the end of the day."
near_text="Sorry to interrupt, could you share the slides again? I missed the second chart."
espeak-ng -v en-us -s 165 -p 40 -w "$out/far-22k.wav" "$far_text"
espeak-ng -v en-gb -s 150 -p 70 -w "$out/near-22k.wav" "$near_text"
sox "$out/far-22k.wav" -r 48000 -c 1 -b 16 "$out/far.wav" norm -3
sox "$out/near-22k.wav" -r 48000 -c 1 -b 16 "$out/near.wav" norm -6
rm -f "$out/far-22k.wav" "$out/near-22k.wav"
echo "$out/far.wav $out/near.wav"
