#!/usr/bin/env python3
"""Builds the bundled example: a settings folder, an input folder of zip archives made from
exchange-gen's data files, and an empty output folder.

    MakeExample.py --generator build/linux-release/exchange-gen --work demo/work --out demo/out

Layout made (both folders are emptied first):
    WORK/settings/1C_VEMA2.dat   unload conditions, every condition type 1-6, classes 1, 2 and 3
    WORK/settings/1C_BASE2.dat   input folder, output folder, four bases (the last one disabled)
    WORK/in/b01.zip ...          one archive per base, each holding a generated data file
    OUT/                         where exchange-filter puts the filtered archives
The settings files are Windows-1251 with CR LF, as on the administrator's Windows machine.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import zipfile

CRLF = b"\r\n"

# Kinds, divisions and fields as exchange-gen writes them: the division stands in field 3 of the
# attribute and item lines and in field 2 of the row lines.
CONDITIONS = [
    # Base01: no invoices (type 1), orders of division D01 only (type 2), goods rows not of D02
    # (type 3), contractors of D01 to D03 (type 4).
    'Base01,1,"Invoice",1',
    'Base01,1,"Order",2,3,"D01"',
    'Base01,3,"Goods",3,2,"D02"',
    'Base01,2,"Contractors",4,3,"D01","D02","D03"',
    # Base02: payments of neither D04 nor D05 (type 5), goods items from the first of D01 or D02 on
    # (type 6), no service rows (type 1), no warehouses (type 1).
    'Base02,1,"Payment",5,3,"D04","D05"',
    'Base02,2,"Goods",6,3,"D01"',
    'Base02,2,"Goods",6,3,"D02"',
    'Base02,3,"Services",1',
    'Base02,2,"Warehouses",1',
    # Base03: receipts of D03 or D04 (type 6), package rows of D01 or D02 (type 4), catalog 33 items
    # not of D05 (type 3).
    'Base03,1,"Receipt",6,3,"D03"',
    'Base03,1,"Receipt",6,3,"D04"',
    'Base03,3,"Packages",4,2,"D01","D02"',
    'Base03,2,33,3,3,"D05"',
    # Base04 is disabled in the base list: its conditions are loaded and never used.
    'Base04,1,"Transfer",1',
]

# flag, base name, archive, data file name in the archive, generated size in MiB, seed
BASES = [
    ("1", "Base01", "b01.zip", "1CV77.DAT", 2, 101),
    ("1", "Base02", "b02.zip", "1CV77.DAT", 2, 102),
    ("1", "Base03", "b03.zip", "1Cv77Chs.dat", 1, 103),
    ("0", "Base04", "b04.zip", "1CV77.DAT", 1, 104),
]

README = "Обмен с периферийной базой: данные за отчётный период.\r\n".encode("cp1251")


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generator", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()

    work = os.path.abspath(arguments.work)
    out = os.path.abspath(arguments.out)
    for folder in (work, out):
        shutil.rmtree(folder, ignore_errors=True)
    settings = os.path.join(work, "settings")
    inbox = os.path.join(work, "in")
    for folder in (settings, inbox, out):
        os.makedirs(folder)

    with open(os.path.join(settings, "1C_VEMA2.dat"), "wb") as f:
        f.write(b"".join(line.encode("cp1251") + CRLF for line in CONDITIONS))
    lines = [inbox, out] + ["%s,%s,%s" % (flag, name, archive) for flag, name, archive, _, _, _ in BASES]
    with open(os.path.join(settings, "1C_BASE2.dat"), "wb") as f:
        f.write(b"".join(os.fsencode(line) + CRLF for line in lines))

    with tempfile.TemporaryDirectory() as scratch:
        for _, _, archive, dataName, megabytes, seed in BASES:
            data = os.path.join(scratch, dataName)
            subprocess.run([arguments.generator, data, str(megabytes), str(seed)], check=True,
                           stdout=subprocess.DEVNULL)
            with zipfile.ZipFile(os.path.join(inbox, archive), "w", zipfile.ZIP_DEFLATED) as z:
                z.write(data, dataName)
                z.writestr("readme.txt", README)
            os.remove(data)


if __name__ == "__main__":
    Main()
