#!/usr/bin/env bash
# Resource limits of a whole run on a large data file (a documented command, not part of every CI run):
#
#   tools/limits.sh [megabytes] [--dense]      2048 when not given
#
# Builds the release preset, generates an exchange data file of the given size on the fly with
# exchange-gen (--dense: its dense mode, about 50 bytes per group), packs it into a zip (stored,
# zip64) with Python's zipfile, runs exchange-filter on a settings folder for it, and prints the run's
# time and peak memory beside the data file size. The target: the peak memory of the whole process
# stays within 32 MiB plus the largest single document or catalog item of the file, whatever the
# file's size. Exits non-zero when the run fails or the target is missed. Needs about three times the
# size in free disk space under ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-2048}
density=${2:-}
build=${LIMITS_BUILD:-build/linux-release}

if [ "$build" = build/linux-release ]; then
  cmake --preset linux-release >/dev/null
  cmake --build --preset linux-release -j "${LIMITS_BUILD_JOBS:-4}" --target exchange-filter exchange-gen
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/exchange-filter-limits-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/settings" "$scratch/in" "$scratch/out"

echo "Generating a data file of $megabytes MB"
"$build/exchange-gen" "$scratch/1CV77.DAT" "$megabytes" 1 $density >/dev/null

python3 - "$build/exchange-filter" "$scratch" <<'PYTHON'
import os, resource, subprocess, sys, time, zipfile

executable, scratch = sys.argv[1], sys.argv[2]
data = os.path.join(scratch, "1CV77.DAT")
size = os.path.getsize(data)
archive = os.path.join(scratch, "in", "big.zip")
with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    z.write(data, "1CV77.DAT")
os.remove(data)

settings = os.path.join(scratch, "settings")
with open(os.path.join(settings, "1C_VEMA2.dat"), "wb") as f:
    f.write(b'B1,1,"Kind-that-is-not-there",1\r\n')
with open(os.path.join(settings, "1C_BASE2.dat"), "wb") as f:
    f.write(("%s\r\n%s\r\n1,B1,big.zip\r\n" % (os.path.join(scratch, "in"),
                                               os.path.join(scratch, "out"))).encode())

began = time.monotonic()
status = subprocess.run([executable, settings + "\\"]).returncode
seconds = time.monotonic() - began
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
log = open(os.path.join(settings, "log.txt"), "rb").read()
finished = "-Завершение выгрузки".encode("cp1251") in log
output = os.path.join(scratch, "out", "big.zip")

# Generated documents and catalog items are a few kilobytes at most: 1 MiB bounds the largest.
target = 32 * 2**20 + 2**20
print("data file          %10.1f MB" % (size / 2**20))
print("whole run          %10.1f s  (%.1f MB/s of data file)" % (seconds, size / 2**20 / seconds))
print("peak memory        %10.1f MB" % (peak / 2**20))
print("peak / file size   %10.3f" % (peak / size))
print("target             %10.1f MB (32 MiB + the largest document or item, at most 1 MiB here)" % (target / 2**20))
print("output archive     %10.1f MB" % (os.path.getsize(output) / 2**20 if os.path.exists(output) else 0))
if status != 0 or not finished:
    print("the run did not complete: exit status %d; log:" % status)
    print(log.decode("cp1251", "replace"))
    sys.exit(1)
sys.exit(0 if peak <= target else 1)
PYTHON
