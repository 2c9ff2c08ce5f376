#!/usr/bin/env bash
# Runs the main job on the bundled example: builds the Linux release (when needed), makes the example
# settings folder and its zip archives under demo/work, shows the settings check (on a copy with one
# wrong rule added, then on the example) and its dry run, runs exchange-filter on it, and shows where
# the filtered archives and the run log are, then the run log itself.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --linux

build=build/linux-release
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset linux-release >/dev/null
fi
cmake --build --preset linux-release --target exchange-filter exchange-gen >/dev/null

python3 demo/MakeExample.py --generator "$build/exchange-gen" --work demo/work --out demo/out

# The settings check first: on a copy of the example's settings with one deliberately wrong rule (the
# base name in another letter case and the kind without its quotes), then on the example itself.
copy=demo/work/settings-with-a-wrong-rule
rm -rf "$copy"
cp -r demo/work/settings "$copy"
printf 'base02,1,Invoice,1\r\n' >> "$copy/1C_VEMA2.dat"
echo "---- exchange-filter --check $copy/ (one wrong line added to a copy) ----"
checked=0
"$build/exchange-filter" --check "$copy/" || checked=$?
echo "exit status $checked (2: findings)"
echo
echo "---- exchange-filter --check demo/work/settings/ ----"
checked=0
"$build/exchange-filter" --check "$(pwd)/demo/work/settings/" || checked=$?
echo "exit status $checked (0: no findings)"
rm -rf "$copy"
echo

# The dry run: the counts by kind that the run will log, with nothing written anywhere.
echo "---- exchange-filter --dry-run demo/work/settings/ ----"
tried=0
"$build/exchange-filter" --dry-run "$(pwd)/demo/work/settings/" || tried=$?
echo "exit status $tried (0: every base went through)"
echo

status=0
"$build/exchange-filter" "$(pwd)/demo/work/settings/" || status=$?

echo "exchange-filter finished with exit status $status."
echo
echo "Input archives:    demo/work/in/"
ls -l demo/work/in | tail -n +2
echo
echo "Output archives:   demo/out/"
ls -l demo/out | tail -n +2
echo
echo "Settings and log:  demo/work/settings/ (log.txt)"
echo
echo "---- demo/work/settings/log.txt, shown in UTF-8 (the file itself is Windows-1251) ----"
iconv -f CP1251 -t UTF-8 demo/work/settings/log.txt | tr -d '\r'
exit "$status"
