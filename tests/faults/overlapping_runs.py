#!/usr/bin/env python3
"""Overlapping runs: the real executable started twice at once, the second start at offsets spread over
the first run, on a large generated archive.

  - Two runs on one settings folder: a second run that starts while the first still goes is refused with
    exit status 4 and one line in the log; every run ends with 0 or 4.
  - Two runs on two settings folders that share one output folder: both complete, each with its own
    archive, and the archive both write is complete and the one of either run.

After every pair each output archive passes zipfile's test and holds what a clean run makes, nothing is
left in the output folder but the archives, every log line is whole, and no log claims a base whose
archive is not there complete.

    overlapping_runs.py EXECUTABLE [--megabytes N] [--pairs K]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interrupted_runs import data_file, unzip, zip_bytes  # noqa: E402

STAMP = re.compile(rb"^\d+(?:\xa0\d{3})*:\d+:\d+:\d+:\d+:\d+: ")
REFUSED = "Запуск отменён: предыдущий запуск ещё не завершён".encode("cp1251")
STARTED = "Старт.".encode("cp1251")
STOPPED = "Стоп.".encode("cp1251")
FINISHED = "-Завершение выгрузки".encode("cp1251")
FAILED = "-Ошибка".encode("cp1251")

CONDITIONS = {
    "A": 'B1,1,"Invoice",2,2,"Москва"\r\nB1,2,"214",3,3,"Сочи"\r\n',
    "B": 'B1,1,"Return",1\r\nB1,3,"Goods",5,2,"Омск"\r\n',
}


class Folders:
    """An input and an output folder shared by two settings folders A and B."""

    def __init__(self, root, input_archive):
        self.root = root
        self.input_archive = input_archive
        self.inp = os.path.join(root, "in")
        self.out = os.path.join(root, "out")

    def settings(self, name):
        return os.path.join(self.root, "settings " + name)

    def reset(self, own_archives):
        """Both settings folders filter big.zip into the shared output; with own_archives each also
        writes an archive of its own name."""
        shutil.rmtree(self.root, ignore_errors=True)
        for folder in (self.inp, self.out, self.settings("A"), self.settings("B")):
            os.makedirs(folder)
        with open(os.path.join(self.inp, "big.zip"), "wb") as f:
            f.write(self.input_archive)
        for name in ("A", "B"):
            entries = "1,B1,big.zip\r\n" + ("1,B1,%s.zip\r\n" % name if own_archives else "")
            if own_archives:
                shutil.copyfile(os.path.join(self.inp, "big.zip"), os.path.join(self.inp, name + ".zip"))
            with open(os.path.join(self.settings(name), "1C_VEMA2.dat"), "wb") as f:
                f.write(CONDITIONS[name].encode("cp1251"))
            with open(os.path.join(self.settings(name), "1C_BASE2.dat"), "wb") as f:
                f.write(("%s\r\n%s\r\n%s" % (self.inp, self.out, entries)).encode("cp1251"))

    def start(self, executable, name):
        return subprocess.Popen([executable, self.settings(name) + "/"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def log(self, name):
        path = os.path.join(self.settings(name), "log.txt")
        return open(path, "rb").read() if os.path.exists(path) else b""


def log_texts(log):
    """The texts of the log's lines; None when a line is torn or has no stamp."""
    if not log.endswith(b"\r\n"):
        return None
    texts = []
    for line in log[:-2].split(b"\r\n"):
        match = STAMP.match(line)
        if not match or b"\r" in line or b"\n" in line:
            return None
        texts.append(line[match.end():])
    return texts


def output_state(folders, references):
    """Problems of the output folder: each archive complete and one of its references, nothing else."""
    problems = []
    for folder, subfolders, names in os.walk(folders.out):
        for name in names + subfolders:
            if folder != folders.out or name not in references:
                problems.append("left in the output folder: " + os.path.relpath(os.path.join(folder, name),
                                                                                folders.out))
    for name, allowed in references.items():
        path = os.path.join(folders.out, name)
        try:
            members = unzip(path)
        except (zipfile.BadZipFile, EOFError, OSError) as error:
            problems.append("%s does not pass the zip test: %s" % (name, error))
            continue
        if members not in allowed:
            problems.append("%s is not what a clean run makes" % name)
    return problems


def claims(texts):
    """How many bases the log says were filtered and packed, and how many pack failures it names."""
    return sum(1 for t in texts if t.endswith(FINISHED)), sum(1 for t in texts if FAILED in t)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("--megabytes", type=int, default=4)
    parser.add_argument("--pairs", type=int, default=8)
    args = parser.parse_args()

    data = data_file(args.megabytes)
    input_archive = zip_bytes({"1CV77.DAT": data, "readme.txt": "Пакет обмена\r\n".encode("cp1251")})
    root = tempfile.mkdtemp(prefix="exchange-filter-overlapping-")
    try:
        folders = Folders(os.path.join(root, "run"), input_archive)

        # What a clean run of each settings folder makes, and how long it takes.
        reference = {}
        duration = 0.0
        for name in ("A", "B"):
            folders.reset(own_archives=False)
            began = time.monotonic()
            status = folders.start(args.executable, name).wait()
            duration = max(duration, time.monotonic() - began)
            if status != 0 or FINISHED not in folders.log(name):
                print("the clean run of %s failed: status %d" % (name, status))
                return 1
            reference[name] = unzip(os.path.join(folders.out, "big.zip"))
        if reference["A"] == reference["B"]:
            print("the two settings folders filter alike")
            return 1
        print("data file %.1f MB, archive %.1f MB, clean run %.2f s" % (
            len(data) / 1e6, len(input_archive) / 1e6, duration))

        failures = []
        refused = 0
        # Two runs on one settings folder.
        for pair in range(args.pairs):
            folders.reset(own_archives=False)
            delay = duration * 1.2 * pair / args.pairs
            first = folders.start(args.executable, "A")
            time.sleep(delay)
            second = folders.start(args.executable, "A")
            second_status = second.wait()
            first_outlived_second = first.poll() is None
            first_status = first.wait()
            where = "one folder, second run after %.2f s: " % delay
            texts = log_texts(folders.log("A"))
            if texts is None:
                failures.append(where + "a torn log line")
                continue
            # Started at almost the same moment, either run may take the lock first: one of the two is
            # refused, or they ran one after the other.
            statuses = (first_status, second_status)
            one_refused = sorted(statuses) == [0, 4]
            if not one_refused and statuses != (0, 0):
                failures.append(where + "exit statuses %d and %d" % statuses)
            if first_outlived_second and statuses == (0, 0):
                failures.append(where + "the second run went on while the first still ran")
            if one_refused:
                refused += 1
                if texts.count(REFUSED) != 1 or texts.count(STARTED) != 1 or texts.count(STOPPED) != 1:
                    failures.append(where + "the refused run wrote more than its line")
            elif texts.count(REFUSED) != 0 or texts.count(STARTED) != 2:
                failures.append(where + "a run that went on wrote no whole run")
            finished, failed = claims(texts)
            if finished != (1 if one_refused else 2) or failed:
                failures.append(where + "%d bases claimed, %d failures named" % (finished, failed))
            failures += [where + p for p in output_state(folders, {"big.zip": [reference["A"]]})]
        if refused == 0:
            failures.append("no second run on the same folder was refused")

        # Two runs on two settings folders with one output folder: nothing refused, nothing torn.
        own = {"A.zip": [reference["A"]], "B.zip": [reference["B"]],
               "big.zip": [reference["A"], reference["B"]]}
        for pair in range(args.pairs):
            folders.reset(own_archives=True)
            delay = duration * 1.5 * pair / args.pairs
            first = folders.start(args.executable, "A")
            time.sleep(delay)
            second = folders.start(args.executable, "B")
            statuses = (first.wait(), second.wait())
            where = "two folders, second run after %.2f s: " % delay
            if statuses != (0, 0):
                failures.append(where + "exit statuses %d and %d" % statuses)
            for name in ("A", "B"):
                texts = log_texts(folders.log(name))
                if texts is None:
                    failures.append(where + "a torn log line in " + name)
                elif claims(texts) != (2, 0) or REFUSED in texts:
                    failures.append(where + "%s claimed %d bases and named %d failures" % ((name,) + claims(texts)))
            failures += [where + p for p in output_state(folders, own)]

        print("pairs run: %d on one folder (%d refused), %d on two folders" % (args.pairs, refused, args.pairs))
        for failure in failures:
            print(failure)
        print("failures: %d" % len(failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
