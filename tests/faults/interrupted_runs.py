#!/usr/bin/env python3
"""Interrupted runs: the real executable is killed (SIGKILL) at points spread over a run on a large
generated archive. After each kill the input archive is unchanged, the output archive is the old one or
a complete new one with the filtered data file, nothing but the pipeline's own temporary area holds an
unfinished file in the output folder, and the next run succeeds.

    interrupted_runs.py EXECUTABLE [--megabytes N] [--kills K]
"""
import argparse
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

DATA_FILE = "1CV77.DAT"
ARCHIVE = "big.zip"
FINISHED = "-Завершение выгрузки".encode("cp1251")


def data_file(megabytes, seed=7):
    """A data file of about `megabytes` MB in the shapes of a full unload, Windows-1251, CR LF."""
    rnd = random.Random(seed)
    kinds = ['"Invoice"', '"Order"', '"Payment"', '"Return"']
    towns = ["Москва", "Тверь", "Казань", "Омск", "Сочи"]
    lines = ["Обмен данными", '{"Hdr","7.7","Центральная база",', '{"Constants"},', '{"Documents",']
    size = sum(len(x) for x in lines)
    target = megabytes << 20
    number = 0
    while size < target * 0.8:
        number += 1
        kind = kinds[number % len(kinds)]
        town = towns[rnd.randrange(len(towns))]
        rows = ",".join('{"r%d","%s","%d","шт","%d,%02d"}' % (r, towns[(number + r) % 5], r, rnd.randrange(999), r)
                        for r in range(1 + number % 6))
        line = '{%s,{"%d","%s","Контрагент %d","","0"},{"x",{"rows",{"Goods",%s}}}},' % (
            kind, number, town, number % 977, rows)
        lines.append(line)
        size += len(line) + 2
    lines[-1] = lines[-1][:-1] + "},"
    lines.append('{"References",')
    items = []
    item = 0
    while size < target:
        item += 1
        line = '{"%d","Товар %d","%s","","","","","%d|%d|","шт"}' % (
            item, item, towns[item % 5], item % 13, item % 7)
        items.append(line)
        size += len(line) + 3
    lines.append('{"214",' + ",\r\n".join(items) + "}}}")
    return ("\r\n".join(lines) + "\r\n").encode("cp1251")


def zip_bytes(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return buffer.getvalue()


def unzip(path):
    with zipfile.ZipFile(path) as archive:
        if archive.testzip() is not None:
            raise zipfile.BadZipFile("bad entry")
        return {name: archive.read(name) for name in archive.namelist()}


class Setting:
    def __init__(self, root, input_archive, old_output):
        self.root = root
        self.input_archive = input_archive
        self.old_output = old_output
        self.settings = os.path.join(root, "settings")
        self.inp = os.path.join(root, "in")
        self.out = os.path.join(root, "out")

    def reset(self):
        shutil.rmtree(self.root, ignore_errors=True)
        for folder in (self.settings, self.inp, self.out):
            os.makedirs(folder)
        with open(os.path.join(self.settings, "1C_VEMA2.dat"), "wb") as f:
            f.write('B1,1,"Invoice",2,2,"Москва"\r\nB1,1,"Return",1\r\nB1,3,"Goods",5,2,"Омск"\r\n'
                    'B1,2,"214",3,3,"Сочи"\r\n'.encode("cp1251"))
        with open(os.path.join(self.settings, "1C_BASE2.dat"), "wb") as f:
            f.write(("%s\r\n%s\r\n1,B1,%s\r\n" % (self.inp, self.out, ARCHIVE)).encode("cp1251"))
        with open(os.path.join(self.inp, ARCHIVE), "wb") as f:
            f.write(self.input_archive)
        with open(os.path.join(self.out, ARCHIVE), "wb") as f:
            f.write(self.old_output)

    def start(self, executable):
        return subprocess.Popen([executable, self.settings + "\\"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def log(self):
        path = os.path.join(self.settings, "log.txt")
        return open(path, "rb").read() if os.path.exists(path) else b""

    def check(self, reference):
        """The three properties; returns (problems, what the output archive is, files left aside)."""
        problems = []
        with open(os.path.join(self.inp, ARCHIVE), "rb") as f:
            if f.read() != self.input_archive:
                problems.append("input archive changed")
        aside = 0
        for folder, _, names in os.walk(self.out):
            for name in names:
                if folder == self.out:
                    if name != ARCHIVE:
                        problems.append("partial file under a name of its own: " + name)
                else:
                    aside += 1
        path = os.path.join(self.out, ARCHIVE)
        state = "missing"
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() == self.old_output:
                    state = "old"
                else:
                    try:
                        state = "new" if unzip(path) == reference else "wrong"
                    except (zipfile.BadZipFile, EOFError, OSError):
                        state = "damaged"
        if state not in ("old", "new"):
            problems.append("output archive " + state)
        return problems, state, aside


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("--megabytes", type=int, default=16)
    parser.add_argument("--kills", type=int, default=16)
    args = parser.parse_args()

    data = data_file(args.megabytes)
    input_archive = zip_bytes({DATA_FILE: data, "readme.txt": "Пакет обмена\r\n".encode("cp1251")})
    old_output = zip_bytes({DATA_FILE: b'{"old",\r\n{"Constants"}}\r\n'})
    root = tempfile.mkdtemp(prefix="exchange-filter-interrupted-")
    try:
        setting = Setting(os.path.join(root, "run"), input_archive, old_output)

        # The longer of two clean runs: a loaded machine makes single runs vary.
        duration = 0.0
        for _ in range(2):
            setting.reset()
            began = time.monotonic()
            status = setting.start(args.executable).wait()
            duration = max(duration, time.monotonic() - began)
            if status != 0 or FINISHED not in setting.log():
                print("the clean run failed: status %d" % status)
                return 1
        reference = unzip(os.path.join(setting.out, ARCHIVE))
        if reference[DATA_FILE] == data:
            print("the example filters nothing")
            return 1
        print("data file %.1f MB, archive %.1f MB, clean run %.2f s" % (
            len(data) / 1e6, len(input_archive) / 1e6, duration))

        outcomes = {}
        failures = 0
        for kill in range(1, args.kills + 1):
            setting.reset()
            # Spread over the run and beyond it, so that the last steps are hit as well.
            delay = duration * 1.5 * kill / (args.kills + 1)
            process = setting.start(args.executable)
            time.sleep(delay)
            finished = process.poll() is not None
            if not finished:
                process.send_signal(signal.SIGKILL)
            process.wait()
            problems, state, aside = setting.check(reference)
            key = ("ended before the kill, " if finished else "killed, ") + "output archive " + state
            if aside:
                key += ", unfinished file in the temporary area"
            outcomes[key] = outcomes.get(key, 0) + 1

            log_before = len(setting.log())
            status = setting.start(args.executable).wait()
            after, state_after, aside_after = setting.check(reference)
            if status != 0 or FINISHED not in setting.log()[log_before:] or state_after != "new":
                after.append("the next run did not succeed (status %d, output %s)" % (status, state_after))
            if aside_after:
                after.append("the next run left %d files in the temporary area" % aside_after)
            if problems or after:
                failures += 1
                print("kill %d after %.2f s: %s" % (kill, delay, "; ".join(problems + after)))

        print("kills run: %d" % args.kills)
        for key in sorted(outcomes):
            print("  %-75s %d" % (key, outcomes[key]))
        print("runs after a kill that failed a check: %d" % failures)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
