#!/usr/bin/env bash
# Runs the demo's driver test under Wine while recording the null sink's monitor, then checks that
# the recording holds the file's sound: a window of 100 ms at a level above 0.05 (the file's chirp
# plays at about 0.3 RMS). Usage: run_demo_test.sh WINE DRIVER.exe
set -euo pipefail
wine=$1
driver=$2
recording=$(mktemp --suffix=.f32)
trap 'rm -f "$recording"' EXIT
parec --device="${PULSE_SINK:?needs the test servers}.monitor" --raw --format=float32le --rate=48000 --channels=2 \
  >"$recording" &
recorder=$!
status=0
"$wine" "$driver" || status=$?
kill "$recorder"
wait "$recorder" 2>/dev/null || true
python3 - "$recording" <<'PY' || status=1
import array, math, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) // 4 * 4])
window = 4800 * 2
loudest = max((math.sqrt(sum(s * s for s in samples[i:i + window]) / window)
               for i in range(0, max(0, len(samples) - window), window)), default=0.0)
print(f"run_demo_test: {len(samples) / 96000:.1f} s recorded, loudest 100 ms at RMS {loudest:.3f}")
sys.exit(0 if loudest > 0.05 else 1)
PY
exit "$status"
