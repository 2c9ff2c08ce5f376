#!/usr/bin/env python3
"""End-to-end tests of the Linux executable.

Every case builds a settings folder, an input and an output folder and zip archives in a temporary
folder, runs exchange-filter once, and checks the output archives (read with zipfile), the data files
in them byte for byte, the run log bytes, the work folders and that nothing was written anywhere else.
Settings, data and log are Windows-1251 bytes, and so are the paths written in the settings and in
the log; on disk the same folders and archives have their UTF-8 names, as Linux names files. Folder and
archive names hold Cyrillic letters and blanks.

    PipelineEndToEnd.py --program exchange-filter [--generator exchange-gen] [unittest options]
"""

import argparse
import errno
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

PROGRAM = b""
GENERATOR = b""

CRLF = b"\r\n"


def W(text):
    """Windows-1251 bytes of a text."""
    return text.encode("cp1251")


def OnDisk(settingsBytes):
    """The UTF-8 name on disk of a path or name written in the settings in Windows-1251."""
    return settingsBytes.decode("cp1251").encode("utf-8")


def InSettings(diskPath):
    """The Windows-1251 text of a path on disk, as the settings and the log write it."""
    return diskPath.decode("utf-8").encode("cp1251")


# ---- The exchange data file ------------------------------------------------------------------------
#
# A tree is written as Python values: a group is a list of members, a text is a str. The file is the
# outermost group's first text and its level-1 groups, each a (tag, members) pair.


def Document(kind, attributes, rowGroups):
    """A document: kind line, attribute line, row part holding the row list."""
    return [kind, [attributes], ['"x"', ['"rows"'] + rowGroups]]


def Group(kind, *lines):
    """A row group or a catalog group: the kind line, then one member per line."""
    return [kind] + [[line] for line in lines]


def WrittenDataFile(firstText, groups):
    """The file in the layout the program writes: one line per text, closing braces on the last line."""
    lines = ["{" + firstText + ","]

    def Body(members):
        groupSeen = False
        for member in members:
            if isinstance(member, str):
                lines.append(("" if groupSeen else "{") + member + ",")
            else:
                groupSeen = True
                Body(member)
        lines[-1] = lines[-1][:-1] + "},"

    for number, (tag, members) in enumerate(groups):
        if not members:
            lines.append("{" + tag + ("}}" if number == len(groups) - 1 else "},"))
        else:
            lines.append("{" + tag + ",")
            Body(members)
    if lines[-1].endswith(","):
        lines[-1] = lines[-1][:-1] + "}"
    return b"".join(W(line) + CRLF for line in lines)


HEADER = '"Hdr","7.7","Обмен"'

INVOICE = Document('"Invoice"', '"1","Москва","100"', [Group('"Goods"', '"r1","A"', '"r2","B"')])
ORDER_TVER = Document(
    '"Order"', '"2","Тверь","200"', [Group('"Goods"', '"r3","A"', '"r4","C"'), Group('"Services"', '"s1","X"')]
)
ORDER_MOSCOW = Document(
    '"Order"', '"3","Москва","300"', [Group('"Goods"', '"r5","C"'), Group('"Services"', '"s2","Y"', '"s3","Z"')]
)
GOODS = Group('"Goods"', '"g1","Стол","1"', '"g2","Стул","2"', '"g3","Шкаф","3"')
KIND_214 = Group("214", '"1","a","b","c","d","e","f","old","z"', '"2","a","b","c","d","e","f","","z"')
KIND_214_RESET = Group("214", '"1","a","b","c","d","e","f","0|0|","z"', '"2","a","b","c","d","e","f","0|0|","z"')
UNITS = Group('"Units"', '"u1","шт"')


def DataFile(documents, catalogs):
    return WrittenDataFile(
        HEADER, [('"Constants"', []), ('"Documents"', documents), ('"References"', catalogs)]
    )


SAMPLE = DataFile([INVOICE, ORDER_TVER, ORDER_MOSCOW], [GOODS, KIND_214, UNITS])

# Filial 1: invoices go, orders only from Moscow, goods rows without C, goods items g1 and g3, no units.
FILIAL_1 = "Филиал 1"
FILIAL_1_CONDITIONS = [
    'Филиал 1,1,"Invoice",1',
    'Филиал 1,1,"Order",2,2,"Москва"',
    'Филиал 1,3,"Goods",3,2,"C"',
    'Филиал 1,2,"Goods",4,1,"g1","g3"',
    'Филиал 1,2,"Units",1',
]
SAMPLE_FOR_FILIAL_1 = DataFile(
    [Document('"Order"', '"3","Москва","300"', [Group('"Services"', '"s2","Y"', '"s3","Z"')])],
    [Group('"Goods"', '"g1","Стол","1"', '"g3","Шкаф","3"'), KIND_214_RESET],
)
# Documents before, after and rows removed (the row r5 and its group Goods); catalog members.
FILIAL_1_COUNTS = [(3, 1, 2), (9, 6)]

# Filial 2: no orders; a base with any condition gets field 8 of catalog kind 214 reset.
FILIAL_2 = "Филиал 2"
FILIAL_2_CONDITIONS = ['Филиал 2,1,"Order",1']
SAMPLE_FOR_FILIAL_2 = DataFile([INVOICE], [GOODS, KIND_214_RESET, UNITS])

# Filial 3 has no conditions: its data file comes back as it was written.
FILIAL_3 = "Филиал 3"

CONDITIONS = FILIAL_1_CONDITIONS + FILIAL_2_CONDITIONS

# Conditions of every type for the kinds and divisions of exchange-gen's files (field 3 of attribute and
# item lines, field 2 of row lines, holds the division).
GENERATED_CONDITIONS = [
    'Base01,1,"Invoice",1',
    'Base01,1,"Order",4,3,"D01","D02","D03"',
    'Base01,1,"Payment",3,3,"D04"',
    'Base01,3,"Goods",5,2,"D05","D06"',
    'Base01,3,"Services",2,2,"D07"',
    'Base01,2,"Contractors",6,3,"D01"',
    'Base01,2,"Contractors",6,3,"D02"',
    'Base01,2,"Warehouses",1',
]

# Extra files of an archive: Cyrillic names without the UTF-8 flag in the OEM code page 866 (as Windows
# archivers write them) and in Windows-1251, one with the flag, one binary.
EXTRA_FILES = {
    "Отчёт за май.txt".encode("cp866"): W("Обмен за май\r\n"),
    W("Описание обмена.txt"): W("Описание\r\n"),
    "Приложение.txt": b"utf-8 flagged name\r\n",
    b"image.bin": bytes(range(256)) * 4,
}


# ---- Log texts -------------------------------------------------------------------------------------

STARTED = W("-Начата обработка архива!")
LOADING = W("-Загрузка")
DOCUMENTS = W("-Обработка документов")
CATALOGS = W("-Обработка справочников")
UNLOAD_STARTED = W("-Начало выгрузки")
UNLOAD_FINISHED = W("-Завершение выгрузки")
UNPACK_FAILED = W("-Ошибка разархивации файла!")
PACK_FAILED = W("-Ошибка архивации файла!")


def DataFileNotWritten(path):
    return W("-Ошибка записи файла данных (") + path + b")!"


def DataFileMalformed(path):
    return W("-Ошибка формата файла данных (") + path + b")!"


def NotEnoughMemory(path):
    return W("-Недостаточно памяти для обработки файла данных (") + path + b")!"


def WorkFolderNotCreated(path):
    return W("-Ошибка создания рабочей папки (") + path + b")!"


def Cause(*pieces):
    """The line after a failure line: five blanks, the word and the cause (bytes and texts)."""
    return W("     Причина: ") + b"".join(W(p) if isinstance(p, str) else p for p in pieces)


ARCHIVE_WRITTEN = W("-Архив записан (")
# What the program's own archiver adds to the cause of an archive it found damaged.
DAMAGED = "архив повреждён: файл в нём короче или длиннее заявленного, или не сошлась контрольная сумма"
SUMMARY = re.compile(W(r"^Итог: включено баз - (\d+), обработано - (\d+), с ошибкой - (\d+)(?: \((.*)\))?, "
                       r"время работы - \d+:\d\d:\d\d$"))


def ArchiveWritten(path, size):
    return ARCHIVE_WRITTEN + path + b", " + str(size).encode() + W(" байт)")


def CountLines(counts):
    """[(documents before, after[, rows removed]), (catalog members before, after)]: the filters' lines."""
    documents, (itemsBefore, itemsAfter) = counts
    documentsBefore, documentsAfter, rowsRemoved = (tuple(documents) + (0,))[:3]
    return [
        W("     Количество документов до выгрузки - %d" % documentsBefore),
        W("     Количество документов после выгрузки - %d" % documentsAfter),
        W("     Количество строк документов удалено - %d" % rowsRemoved),
        W("     Количество элементов справочника до выгрузки - %d" % itemsBefore),
        W("     Количество элементов справочника после выгрузки - %d" % itemsAfter),
    ]


def CompletedLines(counts=None):
    """The lines of a base that went through, with the filters' count lines in their places."""
    counts = CountLines(counts) if counts else [None] * 5
    return [STARTED, LOADING, DOCUMENTS, counts[0], counts[1], counts[2], CATALOGS, counts[3], counts[4],
            UNLOAD_STARTED, UNLOAD_FINISHED]


STAMP = re.compile(rb"^\d+(?:\xa0\d{3})*:\d+:\d+:\d+:\d+:\d+: ")

# ---- Archives --------------------------------------------------------------------------------------


class RawNameInfo(zipfile.ZipInfo):
    """A zip member whose name is stored as its bytes, without the UTF-8 flag."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


def MakeZip(path, members):
    """members: name -> bytes. A bytes name is stored raw, a str name as UTF-8 with the flag."""
    with open(path, "wb") as f, zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            info = RawNameInfo(name.decode("cp437")) if isinstance(name, bytes) else zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)


def ZipMembers(path):
    """name (Windows-1251 bytes) -> bytes, whichever way each name is stored."""
    members = {}
    with open(path, "rb") as f, zipfile.ZipFile(f) as archive:
        for info in archive.infolist():
            if info.flag_bits & 0x800:
                name = info.filename.encode("cp1251")
            else:
                name = info.filename.encode("cp437")
            members[name] = archive.read(info)
    return members


def RawMembers(path):
    """(name bytes as stored, UTF-8 flag) -> bytes."""
    members = {}
    with open(path, "rb") as f, zipfile.ZipFile(f) as archive:
        for info in archive.infolist():
            flagged = bool(info.flag_bits & 0x800)
            name = info.orig_filename.encode("utf-8" if flagged else "cp437")
            members[(name, flagged)] = archive.read(info)
    return members


def ReadBytes(path):
    with open(path, "rb") as f:
        return f.read()


def Normalized(members):
    return {W(name) if isinstance(name, str) else name: data for name, data in members.items()}


def FilesUnder(root):
    """Every path under root (files, folders and links), relative."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


# ---- One run ---------------------------------------------------------------------------------------


class Exchange:
    """A settings folder, an input and an output folder under one root, and the bases of a run."""

    def __init__(self, root):
        self.Root = root
        self.Settings = os.path.join(root, "Настройки обмена".encode())
        self.Input = os.path.join(root, "Входящие архивы".encode())
        self.Output = os.path.join(root, "Исходящие архивы".encode())
        for folder in (self.Settings, self.Input, self.Output):
            os.mkdir(folder)
        self.Conditions = [W(line) for line in CONDITIONS]
        self.Bases = []
        self.Log = b""

    def AddBase(self, name, archive, enabled=True):
        self.Bases.append((b"1" if enabled else b"0") + b"," + W(name) + b"," + archive)

    def InputArchive(self, archive):
        """The path on disk of an archive named in the settings."""
        return os.path.join(self.Input, OnDisk(archive))

    def OutputArchive(self, archive):
        return os.path.join(self.Output, OnDisk(archive))

    def WorkFolder(self, n):
        """The work folder as the log names it: Windows-1251, backslashes, the trailing one included."""
        return InSettings(self.Input) + b"\\TEMP" + str(n).encode() + b"\\"

    def WorkFolderOnDisk(self, n):
        return os.path.join(self.Input, b"TEMP" + str(n).encode())

    def Run(self, fileSizeLimit=None, memoryLimit=None, options=()):
        with open(os.path.join(self.Settings, b"1C_VEMA2.dat"), "wb") as f:
            f.write(b"".join(line + CRLF for line in self.Conditions))
        with open(os.path.join(self.Settings, b"1C_BASE2.dat"), "wb") as f:
            f.write(b"".join(line + CRLF for line in [InSettings(self.Input), InSettings(self.Output)] + self.Bases))

        def LimitFileSize():
            # Writes beyond the limit then fail with EFBIG instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fileSizeLimit, fileSizeLimit))

        def LimitMemory():
            resource.setrlimit(resource.RLIMIT_AS, (memoryLimit, memoryLimit))

        result = subprocess.run(
            [PROGRAM, *options, self.Settings + b"/"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=300,
            preexec_fn=LimitFileSize if fileSizeLimit else LimitMemory if memoryLimit else None,
            restore_signals=not fileSizeLimit,
        )
        self.Log = ReadBytes(os.path.join(self.Settings, b"log.txt"))
        return result

    def LogLines(self):
        assert self.Log.endswith(CRLF), self.Log[-40:]
        lines = []
        for line in self.Log[: -len(CRLF)].split(CRLF):
            match = STAMP.match(line)
            assert match, line
            lines.append(line[match.end():])
        return lines

    def BaseLines(self, name, counts=True):
        """The lines of one base: its own (base name taken off) and, with counts, the filters' lines
        that stand among them; a base named twice gives all its lines one after the other."""
        prefix = b"-" + W(name)
        lines, inside = [], False
        for line in self.LogLines():
            if line.startswith(prefix + b"-"):
                lines.append(line[len(prefix):])
                inside = True
            elif line.startswith(b"-"):
                inside = False
            elif counts and inside and line.startswith(b"     "):
                lines.append(line)
        return lines


class PipelineEndToEnd(unittest.TestCase):
    def setUp(self):
        self.Root = tempfile.mkdtemp(prefix="exchange-filter-e2e-").encode()

    def tearDown(self):
        for folder, folders, files in os.walk(self.Root):
            for name in folders + files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.Root)

    def NewExchange(self):
        return Exchange(self.Root)

    def assertRunCompleted(self, exchange, result, status=0, failed=()):
        """A run that went to its end: the exit status, and the summary names the failed bases."""
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stdout, b"")
        lines = exchange.LogLines()
        self.assertEqual(lines[0], W("Старт."))
        self.assertEqual(lines[-1], W("Стоп."))
        summary = SUMMARY.match(lines[-2])
        self.assertTrue(summary, lines[-2])
        enabled, done, failures = (int(n) for n in summary.groups()[:3])
        self.assertEqual((done + failures, failures), (enabled, len(failed)), lines[-2])
        self.assertEqual(summary.group(4), W(", ".join(failed)) if failed else None)

    def assertBaseCompleted(self, exchange, name, counts=None, archive=None):
        """The lines of a base that went through; with `archive`, the size in its result line is that
        archive's as it now is."""
        lines = exchange.BaseLines(name, counts=counts is not None)
        self.assertEqual(lines[:-1], [line for line in CompletedLines(counts) if line is not None])
        if archive is not None:
            size = os.path.getsize(exchange.OutputArchive(archive))
            self.assertEqual(lines[-1], ArchiveWritten(InSettings(exchange.Output) + b"\\" + archive, size))
        else:
            self.assertTrue(lines[-1].startswith(ARCHIVE_WRITTEN + InSettings(exchange.Output) + b"\\"), lines[-1])
            self.assertTrue(lines[-1].endswith(W(" байт)")), lines[-1])

    def test_FiltersEveryEnabledBaseInFoldersWithCyrillicNamesAndBlanks(self):
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE, **EXTRA_FILES})
        MakeZip(exchange.InputArchive(b"b2.zip"), {b"1CV77.DAT": SAMPLE})
        MakeZip(exchange.InputArchive(W("База 3.zip")), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_2, b"b2.zip", enabled=False)
        exchange.AddBase(FILIAL_3, W("База 3.zip"))
        inputBefore = {name: ReadBytes(os.path.join(exchange.Input, name)) for name in os.listdir(exchange.Input)}

        result = exchange.Run()

        self.assertRunCompleted(exchange, result)
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS, b"b1.zip")
        self.assertBaseCompleted(exchange, FILIAL_3, [(3, 3), (9, 9)], W("База 3.zip"))
        self.assertEqual(exchange.BaseLines(FILIAL_2), [])
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")),
                         {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1, **Normalized(EXTRA_FILES)})
        # Every other member comes back under the same name bytes with the same flag.
        extras = RawMembers(exchange.OutputArchive(b"b1.zip"))
        extras.pop((b"1CV77.DAT", False))
        inputs = RawMembers(exchange.InputArchive(b"b1.zip"))
        inputs.pop((b"1CV77.DAT", False))
        self.assertEqual(extras, inputs)
        self.assertEqual(ZipMembers(exchange.OutputArchive(W("База 3.zip"))), {b"1CV77.DAT": SAMPLE})
        self.assertEqual(sorted(os.listdir(exchange.Output)), sorted([b"b1.zip", "База 3.zip".encode()]))
        # The input archives are only read, and no work folder is left.
        self.assertEqual({name: ReadBytes(os.path.join(exchange.Input, name))
                          for name in os.listdir(exchange.Input)}, inputBefore)

    def test_WorkFoldersLeftByEarlierRunsAreSkippedAndKept(self):
        exchange = self.NewExchange()
        os.mkdir(exchange.WorkFolderOnDisk(0))
        os.mkdir(exchange.WorkFolderOnDisk(1))
        with open(os.path.join(exchange.WorkFolderOnDisk(1), b"1CV77.DAT"), "wb") as f:
            f.write(b"left over")
        MakeZip(exchange.InputArchive(b"none.zip"), {b"readme.txt": b"no data file here"})
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_2, b"none.zip")
        exchange.AddBase(FILIAL_1, b"b1.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result, 2, [FILIAL_2])
        self.assertEqual(exchange.BaseLines(FILIAL_2), [
            STARTED, UNPACK_FAILED,
            Cause("в архиве нет файла данных 1CV77.DAT или 1Cv77Chs.dat: ", InSettings(exchange.Input), b"\\none.zip")])
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS)
        # Once, before the first base: the work folders that stood there, and what they hold.
        self.assertEqual(exchange.LogLines()[3], W("Предупреждение: во входной папке остались рабочие папки прежних "
                                                   "запусков (TEMP0, TEMP1; всего 9 байт), в них могут быть "
                                                   "неотфильтрованные данные: ") + InSettings(exchange.Input))
        self.assertEqual(os.listdir(exchange.WorkFolderOnDisk(0)), [])
        self.assertEqual(ReadBytes(os.path.join(exchange.WorkFolderOnDisk(1), b"1CV77.DAT")), b"left over")
        # The failed base kept TEMP2 with what the archive held; the next one used TEMP3 and removed it.
        self.assertEqual(os.listdir(exchange.WorkFolderOnDisk(2)), [b"readme.txt"])
        self.assertEqual(sorted(os.listdir(exchange.Input)), [b"TEMP0", b"TEMP1", b"TEMP2", b"b1.zip", b"none.zip"])
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")), {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1})

    def test_DataFileIsChosenByItsName(self):
        other = DataFile([INVOICE], [GOODS])
        cases = [
            # archive members -> the member that is filtered
            ({b"1CV77.DAT": SAMPLE, b"1Cv77Chs.dat": other}, b"1CV77.DAT"),
            ({b"1Cv77Chs.dat": SAMPLE}, b"1Cv77Chs.dat"),
            # Windows finds the names in any letter case, the first name before the second.
            ({b"1cv77.dat": SAMPLE, b"1Cv77Chs.dat": other}, b"1cv77.dat"),
            ({b"1CV77CHS.DAT": SAMPLE, b"notes.txt": b"n"}, b"1CV77CHS.DAT"),
        ]
        exchange = self.NewExchange()
        for number, (members, _) in enumerate(cases):
            MakeZip(exchange.InputArchive(b"b%d.zip" % number), members)
            exchange.AddBase(FILIAL_1, b"b%d.zip" % number)

        result = exchange.Run()

        self.assertRunCompleted(exchange, result)
        for number, (members, filtered) in enumerate(cases):
            expected = dict(members)
            expected[filtered] = SAMPLE_FOR_FILIAL_1
            self.assertEqual(ZipMembers(exchange.OutputArchive(b"b%d.zip" % number)), expected, filtered)

    def test_EveryFailureGivesItsLineItsCauseAndExitStatusTwo(self):
        def Truncated(exchange, archive):
            MakeZip(exchange.InputArchive(b"whole.zip"), {b"1CV77.DAT": SAMPLE * 50})
            data = ReadBytes(exchange.InputArchive(b"whole.zip"))
            os.remove(exchange.InputArchive(b"whole.zip"))
            with open(exchange.InputArchive(archive), "wb") as f:
                f.write(data[: len(data) // 2])

        def Corrupt(exchange, archive):
            with open(exchange.InputArchive(archive), "wb") as f:
                f.write(b"PK\x03\x04" + bytes(range(256)) * 8)

        def Holding(data):
            return lambda exchange, archive: MakeZip(exchange.InputArchive(archive), {b"1CV77.DAT": data})

        def ReadOnlyOutput(exchange, archive):
            MakeZip(exchange.InputArchive(archive), {b"1CV77.DAT": SAMPLE})
            os.chmod(exchange.OutputArchive(archive), 0o444)

        malformed = b'{"Hdr",\r\n{"Documents",\r\n{"Order",'
        stray = b'{"Hdr",{"D"}}},{"x\r\n'
        unpacking = [STARTED, UNPACK_FAILED]
        loading = [STARTED, LOADING]
        rows = [
            # (what, archive set-up, lines of the failed base after its name, work folder kept)
            ("archive missing", lambda exchange, archive: None,
             lambda e: unpacking + [Cause("архив не найден: ", InSettings(e.Input), b"\\f.zip")], False),
            ("no data file in it",
             lambda exchange, archive: MakeZip(exchange.InputArchive(archive), {b"readme.txt": b"none"}),
             lambda e: unpacking + [Cause("в архиве нет файла данных 1CV77.DAT или 1Cv77Chs.dat: ", InSettings(e.Input),
                                          b"\\f.zip")], True),
            ("not an archive", Corrupt,
             lambda e: unpacking + [Cause("архиватор завершился с кодом 2: фатальная ошибка; ", DAMAGED)], False),
            ("cut short", Truncated,
             lambda e: unpacking + [Cause("архиватор завершился с кодом 3: ошибка контрольной суммы (CRC), "
                                          "данные повреждены; ", DAMAGED)], False),
            ("data file ends inside a group", Holding(malformed),
             lambda e: loading + [DataFileMalformed(e.WorkFolder(0) + b"1CV77.DAT"),
                                  Cause(e.WorkFolder(0), b"1CV77.DAT", ": ошибка формата в байте %d, там конец файла"
                                        % len(malformed))], True),
            ("a brace that closes nothing", Holding(stray),
             lambda e: loading + [DataFileMalformed(e.WorkFolder(0) + b"1CV77.DAT"),
                                  Cause(e.WorkFolder(0), b"1CV77.DAT", ": ошибка формата в байте 13, там «},{\"x»")],
             True),
            ("read-only output archive", ReadOnlyOutput,
             lambda e: [line for line in CompletedLines([(3, 1), (9, 9)]) if line is not None] + [
                 PACK_FAILED, Cause(InSettings(e.Output), b"\\f.zip", ": файл только для чтения")], True),
        ]
        for what, arrange, expected, kept in rows:
            with self.subTest(what):
                for name in os.listdir(self.Root):
                    shutil.rmtree(os.path.join(self.Root, name))
                exchange = self.NewExchange()
                with open(exchange.OutputArchive(b"f.zip"), "wb") as f:
                    f.write(b"old f.zip")
                arrange(exchange, b"f.zip")
                MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
                exchange.AddBase(FILIAL_2, b"f.zip")
                exchange.AddBase(FILIAL_1, b"b1.zip")

                result = exchange.Run()

                self.assertRunCompleted(exchange, result, 2, [FILIAL_2])
                self.assertEqual(exchange.BaseLines(FILIAL_2), expected(exchange))
                self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS, b"b1.zip")
                self.assertEqual(ReadBytes(exchange.OutputArchive(b"f.zip")), b"old f.zip")
                self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")), {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1})
                # A work folder into which nothing was unpacked is gone; the next base removed its own.
                self.assertEqual(b"TEMP0" in os.listdir(exchange.Input), kept)
                self.assertEqual([name for name in os.listdir(exchange.Input) if name.startswith(b"TEMP")],
                                 [b"TEMP0"] if kept else [])

    def test_ALogThatCannotBeWrittenGivesThreeAndEveryArchiveIsMade(self):
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        MakeZip(exchange.InputArchive(b"b3.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_3, b"b3.zip")
        log = os.path.join(exchange.Settings, b"log.txt")
        with open(log, "wb") as f:
            f.write(b"earlier\r\n")
        os.chmod(log, 0o444)

        result = exchange.Run()

        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(exchange.Log, b"earlier\r\n")
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")), {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1})
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b3.zip")), {b"1CV77.DAT": SAMPLE})
        self.assertEqual(sorted(os.listdir(exchange.Input)), [b"b1.zip", b"b3.zip"])

    def test_ACleanRunWritesTheLinesItAlwaysDidAndTheNewOnesBeside(self):
        exchange = self.NewExchange()
        exchange.Conditions = [W(line) for line in FILIAL_1_CONDITIONS]
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        MakeZip(exchange.InputArchive(b"b3.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_3, b"b3.zip")

        self.assertRunCompleted(exchange, exchange.Run())

        lines = exchange.LogLines()
        before = [W("Старт."), W("Загрузка файла - 1C_VEMA2.dat"), W("Загрузка файла - 1C_BASE2.dat")]
        for name, counts in ((FILIAL_1, FILIAL_1_COUNTS), (FILIAL_3, [(3, 3), (9, 9)])):
            before += [b"-" + W(name) + line if line.startswith(b"-") else line for line in CompletedLines(counts)]
        before += [W("Стоп.")]
        # Without the new lines the log is the one every run wrote before; each new line stands after the
        # line it belongs to.
        new = [n for n, line in enumerate(lines) if ARCHIVE_WRITTEN in line or SUMMARY.match(line)]
        self.assertEqual([line for n, line in enumerate(lines) if n not in new], before)
        self.assertEqual([lines[n - 1] for n in new], [b"-" + W(FILIAL_1) + UNLOAD_FINISHED,
                                                       b"-" + W(FILIAL_3) + UNLOAD_FINISHED, lines[new[1]]])
        self.assertEqual(new[-1], len(lines) - 2)
        self.assertEqual(lines[new[0]], b"-" + W(FILIAL_1) + ArchiveWritten(
            InSettings(exchange.Output) + b"\\b1.zip", os.path.getsize(exchange.OutputArchive(b"b1.zip"))))

    def test_ArchiveEntriesNeverReachOutsideTheWorkFolder(self):
        exchange = self.NewExchange()
        outsideTarget = os.path.join(self.Root, b"target")
        os.mkdir(outsideTarget)
        path = exchange.InputArchive(b"b1.zip")
        with open(path, "wb") as f, zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("1CV77.DAT", SAMPLE)
            archive.writestr("../x", b"escaped")
            archive.writestr("../../y", b"escaped too")
            link = zipfile.ZipInfo("link")
            link.create_system = 3
            link.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(link, outsideTarget)
            linked = zipfile.ZipInfo("link/planted")
            archive.writestr(linked, b"through the link")
        exchange.AddBase(FILIAL_1, b"b1.zip")
        before = FilesUnder(self.Root)

        result = exchange.Run()

        self.assertRunCompleted(exchange, result)
        self.assertEqual(os.listdir(outsideTarget), [])
        self.assertFalse(os.path.lexists(os.path.join(os.path.dirname(self.Root), b"y")))
        # Only the settings files, the log, the run's lock file and the output archive are new.
        added = FilesUnder(self.Root) - before
        expected = [exchange.OutputArchive(b"b1.zip")] + [
            os.path.join(exchange.Settings, name)
            for name in (b"1C_VEMA2.dat", b"1C_BASE2.dat", b"log.txt", b"exchange-filter.lock")]
        self.assertEqual(added, {os.path.relpath(path, self.Root) for path in expected})
        members = ZipMembers(exchange.OutputArchive(b"b1.zip"))
        self.assertEqual(members.pop(b"1CV77.DAT"), SAMPLE_FOR_FILIAL_1)
        self.assertNotIn(b"link", members)
        # Entries are unpacked under their bare names, inside the work folder.
        self.assertTrue(set(members) <= {b"x", b"y", b"planted"}, members)
        self.assertTrue(all(data in (b"escaped", b"escaped too", b"through the link") for data in members.values()))

    def test_FailuresAroundTheOutputArchiveLeaveTheOldOneAsItWas(self):
        exchange = self.NewExchange()
        for archive in (b"readonly.zip", b"replaced.zip", b"malformed.zip"):
            with open(exchange.OutputArchive(archive), "wb") as f:
                f.write(b"old " + archive)
        os.chmod(exchange.OutputArchive(b"readonly.zip"), 0o444)
        MakeZip(exchange.InputArchive(b"readonly.zip"), {b"1CV77.DAT": SAMPLE, b"notes.txt": b"n"})
        MakeZip(exchange.InputArchive(b"malformed.zip"), {b"1CV77.DAT": b'{"Hdr",\r\n{"Documents",\r\n{"Order",'})
        MakeZip(exchange.InputArchive(b"replaced.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"readonly.zip")
        exchange.AddBase(FILIAL_2, b"malformed.zip")
        exchange.AddBase(FILIAL_3, b"replaced.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result, 2, [FILIAL_1, FILIAL_2])
        self.assertEqual(exchange.BaseLines(FILIAL_1, counts=False),
                         [STARTED, LOADING, DOCUMENTS, CATALOGS, UNLOAD_STARTED, UNLOAD_FINISHED, PACK_FAILED])
        self.assertEqual(exchange.BaseLines(FILIAL_2),
                         [STARTED, LOADING, DataFileMalformed(exchange.WorkFolder(1) + b"1CV77.DAT"),
                          Cause(exchange.WorkFolder(1), b"1CV77.DAT", ": ошибка формата в байте 33, там конец файла")])
        self.assertBaseCompleted(exchange, FILIAL_3, [(3, 3), (9, 9)], b"replaced.zip")
        self.assertEqual(ReadBytes(exchange.OutputArchive(b"readonly.zip")), b"old readonly.zip")
        self.assertEqual(stat.S_IMODE(os.stat(exchange.OutputArchive(b"readonly.zip")).st_mode), 0o444)
        self.assertEqual(ReadBytes(exchange.OutputArchive(b"malformed.zip")), b"old malformed.zip")
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"replaced.zip")), {b"1CV77.DAT": SAMPLE})
        self.assertEqual(sorted(os.listdir(exchange.Output)), [b"malformed.zip", b"readonly.zip", b"replaced.zip"])
        # The failed bases keep their work folders: the filtered data file waits in TEMP0.
        self.assertEqual(sorted(os.listdir(exchange.WorkFolderOnDisk(0))), [b"1CV77.DAT", b"notes.txt"])
        self.assertEqual(ReadBytes(os.path.join(exchange.WorkFolderOnDisk(0), b"1CV77.DAT")),
                         SAMPLE_FOR_FILIAL_1)
        self.assertTrue(os.path.isdir(exchange.WorkFolderOnDisk(1)))
        self.assertFalse(os.path.exists(exchange.WorkFolderOnDisk(2)))

    def test_APackThatFailsAfterTheArchiverLeavesTheFilteredDataFileInTheWorkFolder(self):
        # A folder under the archive's name: the archive is packed, then cannot take that place.
        exchange = self.NewExchange()
        os.mkdir(exchange.OutputArchive(b"b1.zip"))
        with open(os.path.join(exchange.OutputArchive(b"b1.zip"), b"inside"), "wb") as f:
            f.write(b"not an archive")
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE, b"notes.txt": b"n"})
        exchange.AddBase(FILIAL_1, b"b1.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result, 2, [FILIAL_1])
        self.assertEqual(exchange.BaseLines(FILIAL_1, counts=False)[-2:], [UNLOAD_FINISHED, PACK_FAILED])
        self.assertEqual(sorted(os.listdir(exchange.WorkFolderOnDisk(0))), [b"1CV77.DAT", b"notes.txt"])
        self.assertEqual(ReadBytes(os.path.join(exchange.WorkFolderOnDisk(0), b"1CV77.DAT")), SAMPLE_FOR_FILIAL_1)
        self.assertEqual(os.listdir(exchange.Output), [b"b1.zip"])
        self.assertEqual(os.listdir(exchange.OutputArchive(b"b1.zip")), [b"inside"])

    def test_MissingOutputFolderFailsEveryPackAndCreatesNothing(self):
        exchange = self.NewExchange()
        os.rmdir(exchange.Output)
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        MakeZip(exchange.InputArchive(b"b3.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_3, b"b3.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result, 2, [FILIAL_1, FILIAL_3])
        for name in (FILIAL_1, FILIAL_3):
            self.assertEqual(exchange.BaseLines(name, counts=False)[-2:], [UNLOAD_FINISHED, PACK_FAILED])
            self.assertEqual(exchange.BaseLines(name)[-1],
                             Cause(InSettings(exchange.Output), W("\\~exchange-filter.tmp: путь не найден")))
        self.assertFalse(os.path.exists(exchange.Output))
        self.assertEqual(sorted(os.listdir(exchange.Input)), [b"TEMP0", b"TEMP1", b"b1.zip", b"b3.zip"])

    def test_MissingInputFolderEndsEveryBaseWithTheWorkFolderLine(self):
        exchange = self.NewExchange()
        os.rmdir(exchange.Input)
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_3, b"b3.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result, 2, [FILIAL_1, FILIAL_3])
        for name in (FILIAL_1, FILIAL_3):
            self.assertEqual(exchange.BaseLines(name), [STARTED, WorkFolderNotCreated(exchange.WorkFolder(0)),
                                                        Cause(exchange.WorkFolder(0), ": путь не найден")])
        self.assertFalse(os.path.exists(exchange.Input))

    def test_DataFileThatCannotBeWrittenIsNotPacked(self):
        # The field-8 rule of kind 214 makes every item 4 bytes longer: with a file size limit between
        # the unpacked and the rewritten size, unpacking succeeds and the rewrite fails.
        items = ['"%d","a","b","c","d","e","f","","z"' % n for n in range(2000)]
        large = DataFile([INVOICE], [Group("214", *items)])
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"large.zip"), {b"1CV77.DAT": large})
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        with open(exchange.OutputArchive(b"large.zip"), "wb") as f:
            f.write(b"old large.zip")
        exchange.AddBase(FILIAL_2, b"large.zip")
        exchange.AddBase(FILIAL_1, b"b1.zip")

        result = exchange.Run(fileSizeLimit=len(large) + 4000)

        self.assertRunCompleted(exchange, result, 2, [FILIAL_2])
        self.assertEqual(exchange.BaseLines(FILIAL_2, counts=False),
                         [STARTED, LOADING, DOCUMENTS, CATALOGS, UNLOAD_STARTED,
                          DataFileNotWritten(exchange.WorkFolder(0) + b"1CV77.DAT")])
        # The file size limit (EFBIG) in words.
        self.assertEqual(exchange.BaseLines(FILIAL_2)[-1],
                         Cause(exchange.WorkFolder(0), "~1CV77.new: файл превышает допустимый размер"))
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS)
        # The work folder holds the data file as unpacked, and nothing half-written beside it.
        self.assertEqual(os.listdir(exchange.WorkFolderOnDisk(0)), [b"1CV77.DAT"])
        self.assertEqual(ReadBytes(os.path.join(exchange.WorkFolderOnDisk(0), b"1CV77.DAT")), large)
        self.assertEqual(ReadBytes(exchange.OutputArchive(b"large.zip")), b"old large.zip")
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")), {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1})

    def test_MemoryRunningOutEndsItsBaseAndTheNextIsProcessed(self):
        # AddressSanitizer reserves terabytes of address space: a limit on it would end the process
        # before main. The release build takes the limit.
        if b"__asan_init" in ReadBytes(PROGRAM):
            self.skipTest("the sanitizer build cannot run under an address-space limit")
        # A small archive of a node-dense data file that is read whole: its one level-1 group ends
        # under another name than it began with, and 40 MB of "{1}," hold about 24 times that in nodes.
        dense = b'{"Hdr",{"A",{1},"B",' + b"{1}," * 10_000_000 + b"{1}}}\r\n"
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"dense.zip"), {b"1CV77.DAT": dense})
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        with open(exchange.OutputArchive(b"dense.zip"), "wb") as f:
            f.write(b"old dense.zip")
        exchange.AddBase(FILIAL_2, b"dense.zip")
        exchange.AddBase(FILIAL_1, b"b1.zip")

        result = exchange.Run(memoryLimit=768 * 1024 * 1024)

        self.assertRunCompleted(exchange, result, 2, [FILIAL_2])
        self.assertEqual(result.stderr, b"")
        self.assertEqual(exchange.BaseLines(FILIAL_2, counts=False),
                         [STARTED, LOADING, NotEnoughMemory(exchange.WorkFolder(0) + b"1CV77.DAT")])
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS)
        self.assertEqual(ReadBytes(exchange.OutputArchive(b"dense.zip")), b"old dense.zip")
        # The work folder stays, as after every failure of the data file, with the file as unpacked.
        self.assertEqual(os.listdir(exchange.WorkFolderOnDisk(0)), [b"1CV77.DAT"])
        self.assertEqual(os.path.getsize(os.path.join(exchange.WorkFolderOnDisk(0), b"1CV77.DAT")), len(dense))

    def test_NamesEqualButForLetterCaseGiveOneFilteredDataFile(self):
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"b1.zip"),
                {b"1CV77.DAT": b"{\"an earlier copy\"}\r\n", b"EXCH/1cv77.dat": SAMPLE, b"Notes.txt": b"a",
                 b"NOTES.TXT": b"b"})
        exchange.AddBase(FILIAL_1, b"b1.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result)
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS)
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")),
                         {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1, b"Notes.txt": b"b"})

    def test_TwoEnabledEntriesForTheSameArchiveEachFilterIt(self):
        exchange = self.NewExchange()
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE, b"notes.txt": b"n"})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.AddBase(FILIAL_2, b"b1.zip")

        result = exchange.Run()

        self.assertRunCompleted(exchange, result)
        self.assertBaseCompleted(exchange, FILIAL_1, FILIAL_1_COUNTS)
        self.assertBaseCompleted(exchange, FILIAL_2, [(3, 1), (9, 9)], b"b1.zip")
        # The second entry filtered the input archive afresh, and its archive is the one left.
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")),
                         {b"1CV77.DAT": SAMPLE_FOR_FILIAL_2, b"notes.txt": b"n"})
        self.assertEqual(sorted(os.listdir(exchange.Input)), [b"b1.zip"])

    def test_GeneratedArchivesComeBackTheSameWhenFilteredAgain(self):
        if not GENERATOR:
            self.skipTest("exchange-gen is not built")
        exchange = self.NewExchange()
        exchange.Conditions += [W(line) for line in GENERATED_CONDITIONS]
        generated = os.path.join(self.Root, b"generated.dat")
        subprocess.run([GENERATOR, generated, b"2", b"7", b"--tricky"], check=True, stdout=subprocess.DEVNULL)
        for archive in (b"all.zip", b"filtered.zip"):
            MakeZip(exchange.InputArchive(archive), {b"1CV77.DAT": ReadBytes(generated), b"notes.txt": b"n"})
        exchange.AddBase(FILIAL_3, b"all.zip")
        exchange.AddBase("Base01", b"filtered.zip")

        def Counts(name):
            return [int(line.rsplit(b" ", 1)[1]) for line in exchange.BaseLines(name) if line.startswith(b" ")]

        self.assertRunCompleted(exchange, exchange.Run())
        once = {archive: ZipMembers(exchange.OutputArchive(archive)) for archive in (b"all.zip", b"filtered.zip")}
        documentsBefore, documentsAfter, rowsRemoved, itemsBefore, itemsAfter = Counts("Base01")
        self.assertLess(documentsAfter, documentsBefore)
        self.assertLess(itemsAfter, itemsBefore)
        self.assertNotIn(b'\r\n{"Invoice",', once[b"filtered.zip"][b"1CV77.DAT"])
        self.assertIn(b'\r\n{"Invoice",', once[b"all.zip"][b"1CV77.DAT"])

        # What the program writes is a fixed point: filtered again, nothing goes and no byte changes.
        for archive in once:
            shutil.copy(exchange.OutputArchive(archive), exchange.InputArchive(archive))
        self.assertRunCompleted(exchange, exchange.Run())
        for archive in once:
            self.assertEqual(ZipMembers(exchange.OutputArchive(archive)), once[archive], archive)
        self.assertGreater(rowsRemoved, 0)
        self.assertEqual(Counts("Base01")[5:], [documentsAfter, documentsAfter, 0, itemsAfter, itemsAfter])



# ---- The settings check ----------------------------------------------------------------------------

# A rule meant to drop every order of Filial 2, in the nine forms that filter nothing: (name, condition
# line as bytes, base list entry of Filial 2 as bytes, the finding it gives, the line of the dry run that
# shows what matched nothing). The correct rule is the first row and gives no finding; its dry run shows
# the two orders gone. The dry run's lines are compared with their runs of blanks made one.
ORDER_RULE = 'Филиал 2,1,"Order",1'
NOT_IN_DATA = "Виды из условий этой базы, которых нет в файле данных: "
NOT_LISTED = "Базы из условий выгрузки, которых нет в списке баз: "
NOTHING_REMOVED = "есть условия, ничего не удалено"
RULE_VARIANTS = [
    ("correct", W(ORDER_RULE), None, None, '"Order" 2 0 0'),
    ("kind without quotes", W('Филиал 2,1,Order,1'), None,
     'вид «Order» - без кавычек, а в файле данных вид записан в кавычках: «"Order"»',
     NOT_IN_DATA + "документы «Order»"),
    ("base name in another case", W('филиал 2,1,"Order",1'), None,
     "база «филиал 2» не найдена в списке баз (есть «Филиал 2»)", NOT_LISTED + "«филиал 2»"),
    ("blank after the kind", W('Филиал 2,1,"Order" ,1'), None,
     'вид «"Order" » - с пробелом в начале или в конце; пробел - часть текста',
     NOT_IN_DATA + 'документы «"Order" »'),
    ("class 4", W('Филиал 2,4,"Order",1'), None,
     "класс 4 - не 1 (документы), 2 (элементы справочников) или 3 (строки документов); условие не действует",
     NOT_IN_DATA + 'класс 4 «"Order"»'),
    ("type 7", W('Филиал 2,1,"Order",7'), None, "тип 7 - не от 1 до 6; условие не действует",
     '"Order" 2 2 0 ' + NOTHING_REMOVED),
    ("saved as UTF-8", ORDER_RULE.encode("utf-8"), None,
     "текст в кодировке UTF-8, а не Windows-1251 - сохраните файл в кодировке Windows-1251",
     # Shown as the Windows-1251 letters its bytes are.
     NOT_LISTED + "«%s»" % "Филиал 2".encode("utf-8").decode("cp1251")),
    ("with a byte order mark", b"\xef\xbb\xbf" + W(ORDER_RULE), None,
     "файл начинается с метки UTF-8 (BOM) - сохраните файл в кодировке Windows-1251",
     NOT_LISTED + "«%sФилиал 2»" % b"\xef\xbb\xbf".decode("cp1251")),
    ("blank before the comma in the base list", W(ORDER_RULE), W("1,Филиал 2 ,b2.zip"),
     "база «Филиал 2» не найдена в списке баз (есть «Филиал 2 »)", NOT_LISTED + "«Филиал 2»"),
    ("base missing from the base list", W('Филиал 9,1,"Order",1'), None,
     "база «Филиал 9» не найдена в списке баз", NOT_LISTED + "«Филиал 9»"),
]


def Snapshot(root):
    """Every path under root with its bytes (None for a folder, the target for a link)."""
    found = {}
    for path in FilesUnder(root):
        full = os.path.join(root, path)
        if os.path.islink(full):
            found[path] = os.readlink(full)
        else:
            found[path] = None if os.path.isdir(full) else ReadBytes(full)
    return found


def DryRun(*arguments):
    return subprocess.run([PROGRAM, "--dry-run", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)


def Finding(line, text, fileName="1C_VEMA2.dat"):
    return "Предупреждение: %s, строка %d: %s" % (fileName, line, text)


class InTemporaryFolder(unittest.TestCase):
    """A temporary folder of its own for every test."""

    def setUp(self):
        self.Root = tempfile.mkdtemp(prefix="exchange-filter-e2e-").encode()

    def tearDown(self):
        shutil.rmtree(self.Root)


class SettingsCheckEndToEnd(InTemporaryFolder):
    """The findings of the settings check through the real executable: in the run log of a run, and
    on the console with --check, which touches nothing."""

    def Prepare(self, rule, entry):
        exchange = Exchange(self.Root)
        # The rule is the last of the conditions file, line 7, after the lines of Filial 1 and 2.
        exchange.Conditions = [W(line) for line in FILIAL_1_CONDITIONS] + [W('Филиал 2,2,"Units",1'), rule]
        MakeZip(exchange.InputArchive(b"b2.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip", enabled=False)
        exchange.Bases.append(entry or W("1,Филиал 2,b2.zip"))
        return exchange

    def Check(self, *arguments):
        return subprocess.run([PROGRAM, "--check", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)

    def test_EveryFormOfTheRuleIsFoundInTheRunAndByTheCheck(self):
        for name, rule, entry, text, dryRun in RULE_VARIANTS:
            with self.subTest(name):
                shutil.rmtree(self.Root)
                os.mkdir(self.Root)
                exchange = self.Prepare(rule, entry)
                lineOfFinding = 1 if name == "with a byte order mark" else 7
                if name == "with a byte order mark":
                    exchange.Conditions = [rule]
                expected = [] if text is None else [Finding(lineOfFinding, text)]
                if name == "blank before the comma in the base list":
                    # The lines of the other conditions for Filial 2 do not find it either.
                    expected = [Finding(6, text), Finding(7, text),
                                Finding(4, "имя базы «Филиал 2 » - с пробелом в начале или в конце; пробел - часть "
                                        "текста", "1C_BASE2.dat")]

                result = exchange.Run()

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"")
                lines = exchange.LogLines()
                self.assertEqual(lines[2], W("Загрузка файла - 1C_BASE2.dat"))
                self.assertEqual(lines[3:3 + len(expected)], [W(t) for t in expected])
                self.assertEqual(lines[3 + len(expected)][:1], b"-")
                # The check changes no filtering: only the correct rule drops the orders.
                baseName = FILIAL_2 + " " if entry else FILIAL_2
                documents = [line for line in exchange.BaseLines(baseName) if W("документов после") in line]
                self.assertEqual(documents, [W("     Количество документов после выгрузки - %d"
                                               % (1 if text is None else 3))])

                os.remove(os.path.join(exchange.Settings, b"log.txt"))
                before = {path: os.stat(os.path.join(self.Root, path)).st_mtime_ns for path in FilesUnder(self.Root)}
                checked = self.Check(exchange.Settings + b"/")

                self.assertEqual(checked.returncode, 0 if text is None else 2, checked.stderr)
                shown = checked.stdout.decode("utf-8").splitlines()
                self.assertEqual(shown[:len(expected)], expected)
                self.assertEqual(shown[-1], "Замечаний нет." if text is None else "Замечаний: %d." % len(expected))
                self.assertEqual(checked.stderr, b"")
                # Nothing was made or changed: no log, no work folder, no output archive.
                after = {path: os.stat(os.path.join(self.Root, path)).st_mtime_ns for path in FilesUnder(self.Root)}
                self.assertEqual(after, before)

                # The dry run shows the kind or the base that matched nothing, and nothing else of the kind.
                before = Snapshot(self.Root)
                tried = DryRun(exchange.Settings + b"/")
                self.assertEqual(tried.returncode, 0, tried.stderr)
                shown = [" ".join(line.split()) for line in tried.stdout.decode("utf-8").splitlines()]
                self.assertIn(dryRun, shown)
                notices = [line for line in shown if line.startswith((NOT_IN_DATA, NOT_LISTED))]
                self.assertEqual(notices, [dryRun] if dryRun.startswith((NOT_IN_DATA, NOT_LISTED)) else [])
                marked = [line for line in shown if line.endswith(NOTHING_REMOVED)]
                self.assertEqual(marked, [dryRun] if dryRun.endswith(NOTHING_REMOVED) else [])
                self.assertEqual(Snapshot(self.Root), before)

    def test_TheCheckCountsTheConditionsOfEveryEnabledBase(self):
        exchange = self.Prepare(W(ORDER_RULE), None)
        exchange.Run()
        checked = self.Check(exchange.Settings)  # the folder without its separator
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(checked.stdout.decode("utf-8").splitlines(), [
            "Условия выгрузки по включённым базам:",
            "  Филиал 2, архив b2.zip: документы - 1, элементы справочников - 1, строки документов - 0",
            "Замечаний нет.",
        ])

    def test_AnUnreadableSettingsFileEndsTheCheckWithItsReason(self):
        exchange = self.Prepare(W(ORDER_RULE), None)
        exchange.Run()
        os.remove(os.path.join(exchange.Settings, b"1C_BASE2.dat"))
        checked = self.Check(exchange.Settings + b"/")
        self.assertEqual(checked.returncode, 1)
        self.assertEqual(checked.stdout, b"")
        self.assertEqual(checked.stderr.decode("utf-8"), "Нет доступа к файлу - 1C_BASE2.dat (%s)\n"
                         % (exchange.Settings + b"/1C_BASE2.dat").decode("utf-8"))


class DryRunEndToEnd(InTemporaryFolder):
    """The dry run through the real executable: the counts a run would log, failures in the log's words,
    and nothing written anywhere."""

    def ShownBases(self, stdout):
        """base name -> the lines shown for it (the heading taken off), runs of blanks made one."""
        bases, current = {}, None
        for line in stdout.decode("utf-8").splitlines():
            heading = re.match(r"^База «(.*)», архив .*:$", line)
            if heading:
                current = bases.setdefault(heading.group(1), [])
            elif line.startswith(("Итог пробного запуска", NOT_LISTED)):
                current = None
            elif current is not None:
                current.append(line)
        return bases

    def test_TheBundledExampleShowsTheCountsOfTheRunAndChangesNothing(self):
        if not GENERATOR:
            self.skipTest("exchange-gen is not built")
        work, out = os.path.join(self.Root, b"work"), os.path.join(self.Root, b"out")
        subprocess.run([sys.executable, EXAMPLE_MAKER, b"--generator", GENERATOR, b"--work", work, b"--out", out],
                       check=True, stdout=subprocess.DEVNULL)
        settings = os.path.join(work, b"settings") + b"/"
        # A real run first: the log and the output archives it leaves must stay exactly as they are.
        ran = subprocess.run([PROGRAM, settings], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        exchange = Exchange.__new__(Exchange)  # only its readers of the log
        exchange.Log = ReadBytes(os.path.join(settings, b"log.txt"))
        before = Snapshot(self.Root)

        tried = DryRun(settings)

        self.assertEqual(tried.returncode, 0, tried.stderr)
        self.assertEqual(tried.stderr, b"")
        self.assertEqual(Snapshot(self.Root), before)
        shown = self.ShownBases(tried.stdout)
        self.assertEqual(sorted(shown), ["Base01", "Base02", "Base03"])  # Base04 is disabled
        for name, lines in shown.items():
            with self.subTest(base=name):
                logged = [line.decode("cp1251") for line in exchange.BaseLines(name) if line.startswith(b" ")]
                self.assertEqual(len(logged), 5)
                self.assertEqual([line for line in lines if line.startswith("     ")], logged)
                # The rows of the table add up to the log's counts: documents and rows exactly, catalog
                # items with one kind line per kind.
                table = [line.split() for line in lines if line.startswith("  ") and not line.startswith("   ")]
                documents = table[1:table.index(["Вид", "справочника", "До", "После"])]
                catalogs = table[table.index(["Вид", "справочника", "До", "После"]) + 1:]
                count = [int(line.rsplit(" ", 1)[1]) for line in logged]
                self.assertEqual([sum(int(row[i]) for row in documents) for i in (1, 2, 3)], count[:3])
                self.assertEqual(sum(int(row[1]) for row in catalogs) + len(catalogs), count[3])
                self.assertLess(count[1], count[0])

    def test_FailuresAreShownInTheWordsOfTheLogAndEveryWorkFolderGoes(self):
        exchange = Exchange(self.Root)
        exchange.Conditions = [W(line) for line in FILIAL_1_CONDITIONS]
        MakeZip(exchange.InputArchive(b"none.zip"), {b"readme.txt": b"no data file here"})
        MakeZip(exchange.InputArchive(b"malformed.zip"), {b"1CV77.DAT": b'{"Hdr",\r\n{"Documents",\r\n{"Order",'})
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        os.mkdir(exchange.WorkFolderOnDisk(0))  # left by an earlier run: kept
        exchange.AddBase(FILIAL_2, b"none.zip")
        exchange.AddBase(FILIAL_3, b"malformed.zip")
        exchange.AddBase(FILIAL_2, b"missing.zip")
        exchange.AddBase(FILIAL_1, b"b1.zip")
        with open(os.path.join(exchange.Settings, b"1C_VEMA2.dat"), "wb") as f:
            f.write(b"".join(line + CRLF for line in exchange.Conditions))
        with open(os.path.join(exchange.Settings, b"1C_BASE2.dat"), "wb") as f:
            f.write(b"".join(line + CRLF for line in [InSettings(exchange.Input), InSettings(exchange.Output)] + exchange.Bases))
        before = Snapshot(self.Root)

        tried = DryRun(exchange.Settings + b"/")

        self.assertEqual(tried.returncode, 2, tried.stderr)
        self.assertEqual(Snapshot(self.Root), before)
        shown = tried.stdout.decode("utf-8").splitlines()
        # Then the run: its lines of the failed bases, progress left out, are the dry run's; only the
        # work folders' numbers differ, since the run keeps a failed base's folder and the dry run does not.
        exchange.Run()

        def Unnumbered(lines):
            return [re.sub(r"\\TEMP\d+\\", r"\\TEMPn\\", line) for line in lines]

        logged = [line.decode("cp1251") for line in exchange.LogLines()
                  if line.startswith(b"-") and ARCHIVE_WRITTEN not in line and not line.endswith(
                      (STARTED, LOADING, DOCUMENTS, CATALOGS, UNLOAD_STARTED, UNLOAD_FINISHED))]
        self.assertEqual(len(logged), 3)
        failures = [line for line in shown if line.startswith("-")]
        self.assertEqual(Unnumbered(failures), Unnumbered(logged))
        self.assertIn("\\TEMP1\\", failures[1])  # TEMP0 was taken, and the first base's TEMP1 went
        self.assertIn("-%s-Ошибка формата файла данных (" % FILIAL_3, logged[1])
        self.assertEqual(shown[-1], "Итог пробного запуска: включённых баз - 4, без ошибок - 1, с ошибкой - 3. "
                                    "Выходная папка и журнал не менялись, рабочие папки удалены.")
        # Filial 1 went through with its counts.
        self.assertIn('"Invoice" 1 0 0', [" ".join(line.split()) for line in shown])


class CommandLineEndToEnd(InTemporaryFolder):
    """Options that answer on the console, and the settings folder named without its separator."""

    def Start(self, *arguments):
        return subprocess.run([PROGRAM, *arguments], cwd=self.Root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)

    def test_OptionsAnswerOnTheConsoleAndNeverRun(self):
        exchange = Exchange(self.Root)
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.Run()
        os.remove(os.path.join(exchange.Settings, b"log.txt"))
        os.remove(exchange.OutputArchive(b"b1.zip"))
        before = FilesUnder(self.Root)
        settings = exchange.Settings + b"/"
        rows = [
            # (arguments, exit status, a line of standard output, standard error)
            ([b"--help"], 0, "  exchange-filter --check ПАПКА_НАСТРОЕК   проверить файлы настроек, ничего не меняя", ""),
            ([b"-h", settings], 0, "Usage:", ""),
            ([b"--version"], 0, "exchange-filter 1.0.0", ""),
            ([b"--dry", settings], 1, None, "«--dry»"),
            ([b"--dryrun", settings], 1, None, "«--dryrun»"),
            ([b"--dry-run", b"--check", settings], 1, None, "«--check»"),
            ([b"-n", settings], 1, None, "«-n»"),
            ([settings, b"--bogus"], 1, None, "«--bogus»"),
            ([b"--check"], 1, None, "не указана папка настроек"),
            ([b"--archiver-timeout=1.5", settings], 1, None, "«--archiver-timeout=1.5»"),
        ]
        for arguments, status, line, error in rows:
            with self.subTest(arguments=arguments):
                result = self.Start(*arguments)
                self.assertEqual(result.returncode, status)
                shown = result.stdout.decode("utf-8")
                if line is None:
                    self.assertEqual(shown, "")
                else:
                    self.assertIn(line, shown.splitlines())
                if error:
                    self.assertEqual(len(result.stderr.decode("utf-8").splitlines()), 1, result.stderr)
                    self.assertIn(error, result.stderr.decode("utf-8"))
                else:
                    self.assertEqual(result.stderr, b"")
                # No log file anywhere, no work folder, no archive.
                self.assertEqual(FilesUnder(self.Root), before)

    def test_TheSettingsFolderWithoutItsSeparatorOrWithTrailingBlanks(self):
        exchange = Exchange(self.Root)
        MakeZip(exchange.InputArchive(b"b1.zip"), {b"1CV77.DAT": SAMPLE})
        exchange.AddBase(FILIAL_1, b"b1.zip")
        exchange.Run()
        os.remove(os.path.join(exchange.Settings, b"log.txt"))
        for argument in (exchange.Settings, exchange.Settings + b"  ", exchange.Settings + b"/ "):
            with self.subTest(argument=argument):
                result = self.Start(argument)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.exists(os.path.join(exchange.Settings, b"log.txt")))
                self.assertFalse(os.path.exists(exchange.Settings + b"log.txt"))
                os.remove(os.path.join(exchange.Settings, b"log.txt"))
        self.assertEqual(ZipMembers(exchange.OutputArchive(b"b1.zip")), {b"1CV77.DAT": SAMPLE_FOR_FILIAL_1})


EXAMPLE_MAKER = os.fsencode(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo",
                                         "MakeExample.py"))


def Main():
    global PROGRAM, GENERATOR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--generator", default="")
    known, rest = parser.parse_known_args()
    PROGRAM = os.fsencode(os.path.abspath(known.program))
    GENERATOR = os.fsencode(os.path.abspath(known.generator)) if known.generator else b""
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    Main()
