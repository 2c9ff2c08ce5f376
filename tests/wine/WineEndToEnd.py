#!/usr/bin/env python3
"""End-to-end tests of the Windows executable under Wine, with the WinRAR stand-in (tests/winrar).

Every case builds a settings folder and exchange archives on drive D: of a Wine prefix of its own
(D: is a folder of the work folder), runs exchange-filter.exe once, and checks the output archives
(read with zipfile), the data files in them, the run log bytes, the work folders and the command
lines that reached the stand-in. Wine runs under a Russian UTF-8 locale of the test's own, so the
process has the code page 1251 and 1251 paths map to UTF-8 names on the Linux side.

    WineEndToEnd.py --program exchange-filter.exe --winrar winrar.exe --work FOLDER [unittest options]
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
import zipfile

PROGRAM = ""
WINRAR = ""
WORK = ""
ENV = {}

APP_PATHS_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\winrar.exe"
WINRAR_INSTALLED = r"C:\Program Files\WinRAR\WinRAR.exe"

CRLF = b"\r\n"


def W(text):
    """Windows-1251 bytes of a text."""
    return text.encode("cp1251")


# ---- The exchange data file ------------------------------------------------------------------------

# A data file as 1C writes it: a line in front of the outermost group, a value broken over two lines
# inside its quotes, two documents, one catalog group with one item whose name holds braces.
DATA_FILE = CRLF.join(
    [
        b"Exchange file",
        W('{"Hdr","Обмен 7.7",'),
        b'"p1","p2',
        b'suffix",',
        b'{"Constants"},',
        b'{"Documents",',
        b'{"Invoice","17",',
        b'{"Rows",{"r1","2"},{"r2","3"}}},',
        b'{"Order","18"}},',
        b'{"References",',
        W('{"Goods",{"g1","Болт {М6}"}}}}'),
    ]
) + CRLF


def WrittenBack(withOrder):
    """The data file as the program writes it back, with or without the Order document: the line break
    and the braces inside quotes are kept."""
    lines = [
        W('{"Hdr","Обмен 7.7","p1","p2\r\nsuffix",'),
        b'{"Constants"},',
        b'{"Documents",',
        b'{"Invoice","17",',
        b'{"Rows",',
        b'{"r1","2"},',
    ]
    if withOrder:
        lines += [b'{"r2","3"}}},', b'{"Order","18"}},']
    else:
        lines += [b'{"r2","3"}}}},']
    lines += [b'{"References",', b'{"Goods",', W('{"g1","Болт {М6}"}}}}')]
    return CRLF.join(lines) + CRLF


EXTRA_FILE = b"not a data file\r\n\x00\xff\xc0 bytes stay as they are\r\n"


def MakeZip(path, members):
    """A zip with stored members, as WinRAR reads it; names are ASCII."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for name, data in members:
            archive.writestr(name, data)


def ZipMembers(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


# ---- Wine ----------------------------------------------------------------------------------------


def Run(args, env=None, cwd=None, timeout=180):
    """Runs a command with its output going to files (pipes would slow down Wine's exit)."""
    out = os.path.join(WORK, "last-output.txt")
    with open(out, "wb") as sink:
        completed = subprocess.run(args, env=env or ENV, cwd=cwd, stdout=sink, stderr=subprocess.STDOUT,
                                   timeout=timeout)
    return completed.returncode


def Reg(*args):
    Run(["wine", "reg"] + list(args))


# The Russian locale gives Wine's programs the code page 1251, the English one 1252.
RUSSIAN = "ru_RU.UTF-8"
ENGLISH = "en_US.UTF-8"


def PrepareLocale():
    folder = os.path.join(WORK, "locale")
    for name in (RUSSIAN, ENGLISH):
        if not os.path.isdir(os.path.join(folder, name)):
            os.makedirs(folder, exist_ok=True)
            # localedef warns about the locale's own definitions; the locale it makes is complete.
            subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", os.path.join(folder, name)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.isdir(os.path.join(folder, name)):
            raise RuntimeError("localedef could not make %s (Debian package locales)" % name)
    return folder


def SetUpWine():
    global ENV
    prefix = os.path.join(WORK, "prefix")
    ENV = dict(os.environ)
    ENV.update(
        {
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree=;mshtml=",
            "LOCPATH": PrepareLocale(),
            "LANG": "ru_RU.UTF-8",
            "LC_ALL": "ru_RU.UTF-8",
        }
    )
    for name in ("LANGUAGE", "WINEPATH") + tuple(n for n in os.environ if n.startswith("WINRAR_STANDIN_")):
        ENV.pop(name, None)
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        Run(["wineboot", "-i"], timeout=600)
    # One server for the whole run: without it every start waits for the server to come and go.
    Run(["wineserver", "-p"])
    # Drive D: is a folder of our own, so the paths read as on an administrator's machine.
    drive = os.path.join(WORK, "d")
    os.makedirs(drive, exist_ok=True)
    link = os.path.join(prefix, "dosdevices", "d:")
    if os.path.islink(link) or os.path.exists(link):
        os.remove(link)
    os.symlink(drive, link)
    # WinRAR installed the way its installer does it: under Program Files, registered under App Paths.
    installed = os.path.join(prefix, "drive_c", "Program Files", "WinRAR")
    os.makedirs(installed, exist_ok=True)
    shutil.copyfile(WINRAR, os.path.join(installed, "WinRAR.exe"))
    RegisterAppPaths()


def RegisterAppPaths():
    Reg("add", APP_PATHS_KEY, "/ve", "/d", WINRAR_INSTALLED, "/f")


def UnregisterAppPaths():
    Reg("delete", APP_PATHS_KEY, "/f")


def TearDownWine():
    Run(["wineserver", "-k"])


# ---- Drive D: and the settings folder -------------------------------------------------------------


def Linux(windowsPath):
    """The Linux path of a D: path given as text."""
    assert windowsPath[:3].upper() == "D:\\", windowsPath
    parts = [p for p in windowsPath[3:].split("\\") if p]
    return os.path.join(WORK, "d", *parts)


def FilesUnder(root):
    """Every path under root, relative, with its size and modification time."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            found[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns)
    return found


def MakeWritable(folder):
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)


def EmptyDrive():
    drive = os.path.join(WORK, "d")
    MakeWritable(drive)
    for name in os.listdir(drive):
        path = os.path.join(drive, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def WriteSettings(settings, inFolder, outFolder, entries, conditions):
    """The three settings files, Windows-1251 with CR LF; the log is left to the run."""
    os.makedirs(Linux(settings), exist_ok=True)
    base = [W(inFolder), W(outFolder)] + [W(e) for e in entries]
    with open(os.path.join(Linux(settings), "1C_BASE2.dat"), "wb") as f:
        f.write(CRLF.join(base) + CRLF)
    with open(os.path.join(Linux(settings), "1C_VEMA2.dat"), "wb") as f:
        f.write(b"".join(W(c) + CRLF for c in conditions))


STAMP = re.compile(rb"^2\xa0\d{3}:(\d{1,2}):(\d{1,2}):(\d{1,2}):(\d{1,2}):(\d{1,2}): ")
# The run's duration in the summary line, which a test cannot know: LogTexts puts "D" in its place.
DURATION = re.compile(W(r"(, время работы - )\d+:\d\d:\d\d$"))


class WineCase(unittest.TestCase):
    """One run of the program on drive D: per test."""

    SETTINGS = "D:\\settings\\"

    def setUp(self):
        EmptyDrive()
        self.record = os.path.join(WORK, "d", "winrar-calls.txt")
        self.env = dict(ENV)
        self.env["WINRAR_STANDIN_LOG"] = "D:\\winrar-calls.txt"

    def tearDown(self):
        RegisterAppPaths()

    def RunProgram(self, settings=None, program=None, cwd=None, arguments=None, **standIn):
        env = dict(self.env)
        for name, value in standIn.items():
            env["WINRAR_STANDIN_" + name.upper()] = value
        if arguments is None:
            arguments = [settings or self.SETTINGS]
        return Run(["wine", program or PROGRAM] + arguments, env=env, cwd=cwd)

    # The run log: every line a stamp, a text and CR LF; returns the texts.
    def LogTexts(self, settings=None):
        with open(os.path.join(Linux(settings or self.SETTINGS), "log.txt"), "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(CRLF), data[-20:])
        lines = data[:-2].split(CRLF)
        texts = []
        for line in lines:
            self.assertNotIn(b"\n", line)
            self.assertNotIn(b"\r", line)
            match = STAMP.match(line)
            self.assertIsNotNone(match, line)
            month, day, hour, minute, second = (int(g) for g in match.groups())
            self.assertTrue(1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60 and second < 62)
            for g in match.groups():
                self.assertFalse(len(g) == 2 and g.startswith(b"0"), line)  # no leading zeros
            texts.append(DURATION.sub(rb"\1D", line[match.end():]))
        return texts

    # The command lines that reached the stand-in: (raw text, argument list, exit code) each.
    def Calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, "rb") as f:
            data = f.read()
        calls = []
        for line in data.split(CRLF):
            if line.startswith(b"CMDLINE "):
                calls.append([line[8:], [], None])
            elif line.startswith(b"ARG "):
                calls[-1][1].append(line[4:])
            elif line.startswith(b"EXIT "):
                calls[-1][2] = int(line[5:])
        return calls

    def Base(self, name, *texts):
        return [b"-" + W(name) + W(t) for t in texts]

    def Cause(self, *pieces):
        return [W("     Причина: " + "".join(pieces))]

    def Written(self, name, archive):
        """The result line of a base whose archive (a D: path) was sent, with the archive's size."""
        size = os.path.getsize(Linux(archive))
        return self.Base(name, "-Архив записан (%s, %d байт)" % (archive, size))

    def Summary(self, done, failed=()):
        text = "Итог: включено баз - %d, обработано - %d, с ошибкой - %d" % (done + len(failed), done, len(failed))
        if failed:
            text += " (%s)" % ", ".join(failed)
        return [W(text + ", время работы - D")]

    def BaseLines(self, name, withOrder=False, archive=None):
        """The lines of one base that went through, the filters' counts included, and with `archive`
        the line of the archive that was sent."""
        kept = 2 if withOrder else 1
        return (
            self.Base(name, "-Начата обработка архива!", "-Загрузка", "-Обработка документов")
            + [W("     Количество документов до выгрузки - 2"),
               W("     Количество документов после выгрузки - %d" % kept),
               W("     Количество строк документов удалено - 0")]
            + self.Base(name, "-Обработка справочников")
            + [W("     Количество элементов справочника до выгрузки - 2"),
               W("     Количество элементов справочника после выгрузки - 2")]
            + self.Base(name, "-Начало выгрузки", "-Завершение выгрузки")
            + (self.Written(name, archive) if archive else [])
        )

    FRAME_START = [W("Старт."), W("Загрузка файла - 1C_VEMA2.dat"), W("Загрузка файла - 1C_BASE2.dat")]
    FRAME_STOP = [W("Стоп.")]

    def WholeRun(self, baseLines, done=1, failed=()):
        return self.FRAME_START + baseLines + self.Summary(done, failed) + self.FRAME_STOP

    def UnpackFailed(self, name, *cause):
        return self.Base(name, "-Начата обработка архива!", "-Ошибка разархивации файла!") + self.Cause(*cause)

    def AssertPackCall(self, call, outFolder, archiveName, workFolder):
        """The pack command: the exact switches, without -df (the work folder's files stay until the
        new archive is in place), the archive packed in the pack folder on the output folder's volume
        under a name claimed by this process, ending in the archive's own name (the format follows the
        extension). Returns the packed archive's path."""
        args = call[1]
        self.assertEqual(args[:4], [b"a", b"-y", b"-ibck", b"-ep"])
        self.assertEqual(len(args), 6, args)
        packFolder = re.escape(W(outFolder + "\\~exchange-filter.tmp\\"))
        self.assertRegex(args[4], b"^" + packFolder + rb"\d+-\d+~" + re.escape(W(archiveName)) + b"$")
        self.assertEqual(args[5], W(workFolder))
        return args[4]

    def AssertOnlyFiles(self, linuxFolder, names):
        self.assertEqual(sorted(os.listdir(linuxFolder)), sorted(names))


class PlainPaths(WineCase):
    """The worked example: D:\\in, D:\\out, one enabled and one disabled base."""

    def test_run_filters_packs_and_cleans_up(self):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE), ("readme.txt", EXTRA_FILE)])
        with open(Linux("D:\\in\\b1.zip"), "rb") as f:
            inputBytes = f.read()
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip", "0,B2,b2.zip"], ['B1,1,"Order",1'])

        self.assertEqual(self.RunProgram(), 0)

        members = ZipMembers(Linux("D:\\out\\b1.zip"))
        self.assertEqual(set(members), {"1CV77.DAT", "readme.txt"})
        self.assertEqual(members["1CV77.DAT"], WrittenBack(withOrder=False))
        self.assertEqual(members["readme.txt"], EXTRA_FILE)
        self.AssertOnlyFiles(Linux("D:\\out"), ["b1.zip"])
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip"])  # TEMP0 removed
        with open(Linux("D:\\in\\b1.zip"), "rb") as f:
            self.assertEqual(f.read(), inputBytes)

        self.assertEqual(self.LogTexts(), self.WholeRun(self.BaseLines("B1", archive="D:\\out\\b1.zip")))

        calls = self.Calls()
        self.assertEqual(len(calls), 2)
        unpack = [b"e", b"-y", b"-ibck", b"-o+", b"D:\\in\\b1.zip", b"*.*", b"D:\\in\\TEMP0\\"]
        self.assertEqual(calls[0][1], unpack)
        self.assertTrue(calls[0][0].endswith(b" e -y -ibck -o+ D:\\in\\b1.zip *.* D:\\in\\TEMP0\\"), calls[0][0])
        packed = self.AssertPackCall(calls[1], "D:\\out", "b1.zip", "D:\\in\\TEMP0\\")
        self.assertTrue(calls[1][0].endswith(b" a -y -ibck -ep " + packed + b" D:\\in\\TEMP0\\"), calls[1][0])
        self.assertEqual([c[2] for c in calls], [0, 0])

    def test_earlier_work_folders_are_skipped_and_kept(self):
        os.makedirs(Linux("D:\\in\\TEMP0"))
        os.makedirs(Linux("D:\\in\\TEMP1"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1Cv77Chs.dat", DATA_FILE)])
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])
        # An older output archive is replaced by the new one.
        MakeZip(Linux("D:\\out\\b1.zip"), [("old.txt", b"old")])

        self.assertEqual(self.RunProgram(), 0)

        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip")), {"1Cv77Chs.dat": WrittenBack(withOrder=True)})
        self.AssertOnlyFiles(Linux("D:\\in"), ["TEMP0", "TEMP1", "b1.zip"])
        self.AssertOnlyFiles(Linux("D:\\out"), ["b1.zip"])
        calls = self.Calls()
        self.assertEqual(calls[0][1][6], b"D:\\in\\TEMP2\\")
        self.assertEqual(calls[1][1][5], b"D:\\in\\TEMP2\\")
        leftover = W("Предупреждение: во входной папке остались рабочие папки прежних запусков (TEMP0, TEMP1; "
                     "всего 0 байт), в них могут быть неотфильтрованные данные: D:\\in")
        self.assertEqual(self.LogTexts(), self.FRAME_START + [leftover] + self.BaseLines(
            "B1", withOrder=True, archive="D:\\out\\b1.zip") + self.Summary(1) + self.FRAME_STOP)

    def test_no_argument_writes_to_the_current_folder(self):
        folder = Linux("D:\\cwd")
        os.makedirs(folder)
        self.assertEqual(self.RunProgram(arguments=[], cwd=folder), 1)
        with open(os.path.join(folder, "log.txt"), "rb") as f:
            data = f.read()
        text = re.escape(W("Передано недостаточное число параметров!"))
        self.assertRegex(data, rb"^2\xa0\d{3}:\d+:\d+:\d+:\d+:\d+:  " + text + rb"\r\n$")


class TaskSchedulerArgument(WineCase):
    """The argument as the Task Scheduler hands it over: the command line text taken as it is written
    (here through a batch file, which passes its line on unchanged; cmd reads batch files in the OEM
    code page, 866 on a Russian Windows)."""

    def test_argument_forms_that_reach_the_program_whole(self):
        rows = [
            # (argument text in the action, settings folder it must name)
            ("D:\\settings\\", "D:\\settings\\"),
            ('"D:\\Настройки обмена\\\\"', "D:\\Настройки обмена\\"),
            # Quoted with its single trailing backslash, as administrators write it: the runtime turns
            # the backslash and the closing quote into a quote, which the program reads as the backslash.
            ('"D:\\Настройки обмена\\"', "D:\\Настройки обмена\\"),
            ('"D:\\settings\\"', "D:\\settings\\"),
        ]
        for text, settings in rows:
            with self.subTest(text=text):
                EmptyDrive()
                os.makedirs(Linux("D:\\prog"))
                shutil.copyfile(PROGRAM, Linux("D:\\prog\\exchange-filter.exe"))
                WriteSettings(settings, "D:\\in", "D:\\out", [], [])
                with open(Linux("D:\\run.bat"), "wb") as f:
                    f.write(("@D:\\prog\\exchange-filter.exe " + text).encode("cp866") + CRLF)
                self.assertEqual(Run(["wine", "cmd", "/c", "D:\\run.bat"], env=self.env), 0)
                self.assertEqual(self.LogTexts(settings), self.WholeRun([], done=0))


class CyrillicAndBlanks(WineCase):
    """Folder and archive names with Cyrillic letters and blanks: 1251 bytes on the Windows side."""

    SETTINGS = "D:\\Настройки обмена\\"
    IN = "D:\\Входящие архивы"
    OUT = "D:\\Исходящие архивы"
    ARCHIVE = "база 1.zip"

    def test_paths_stay_single_arguments(self):
        os.makedirs(Linux(self.IN))
        os.makedirs(Linux(self.OUT))
        MakeZip(Linux(self.IN + "\\" + self.ARCHIVE), [("1CV77.DAT", DATA_FILE), ("readme.txt", EXTRA_FILE)])
        WriteSettings(self.SETTINGS, self.IN, self.OUT, ["1,Филиал 1," + self.ARCHIVE],
                      ['Филиал 1,1,"Order",1'])

        self.assertEqual(self.RunProgram(), 0)

        members = ZipMembers(Linux(self.OUT + "\\" + self.ARCHIVE))
        self.assertEqual(members["1CV77.DAT"], WrittenBack(withOrder=False))
        self.assertEqual(members["readme.txt"], EXTRA_FILE)
        self.AssertOnlyFiles(Linux(self.OUT), [self.ARCHIVE])
        self.AssertOnlyFiles(Linux(self.IN), [self.ARCHIVE])
        self.assertEqual(self.LogTexts(),
                         self.WholeRun(self.BaseLines("Филиал 1", archive=self.OUT + "\\" + self.ARCHIVE)))

        calls = self.Calls()
        self.assertEqual(len(calls), 2)
        work = self.IN + "\\TEMP0\\"
        self.assertEqual(calls[0][1], [b"e", b"-y", b"-ibck", b"-o+", W(self.IN + "\\" + self.ARCHIVE), b"*.*", W(work)])
        # The quoted folder keeps its one trailing backslash: WinRAR takes backslashes literally.
        self.assertIn(b' "' + W(work) + b'"', calls[0][0])
        self.assertNotIn(W(work) + b"\\", calls[0][0])
        self.AssertPackCall(calls[1], self.OUT, self.ARCHIVE, work)
        self.assertIn(b' "' + W(work) + b'"', calls[1][0])


class NamesOnEveryCodePage(WineCase):
    """The names reach the system through the program's own Windows-1251 table, not the code page of
    the system: the same Cyrillic settings give the same outputs and log bytes under the Russian locale
    (code page 1251) and the English one (1252); a settings folder with a letter outside 1251 works, and
    so do folders deeper than 300 characters."""

    IN = "D:\\Входящие архивы"
    OUT = "D:\\Исходящие архивы"
    ARCHIVE = "база 1.zip"

    def RunIn(self, locale, settings, inFolder, outFolder):
        """One run on fresh folders: the output archive's members, the log texts, the archiver's
        arguments and what is left in the input folder."""
        EmptyDrive()
        os.makedirs(Linux(inFolder))
        os.makedirs(Linux(outFolder))
        MakeZip(Linux(inFolder + "\\" + self.ARCHIVE), [("1CV77.DAT", DATA_FILE), ("readme.txt", EXTRA_FILE)])
        WriteSettings(settings, inFolder, outFolder, ["1,Филиал 1," + self.ARCHIVE], ['Филиал 1,1,"Order",1'])
        self.env["LANG"] = self.env["LC_ALL"] = locale
        self.assertEqual(self.RunProgram(settings), 0)
        # The staged archive's name carries the run's process number: the same run gets another one.
        calls = [[re.sub(rb"\\\d+-\d+~", rb"\\N-n~", argument) for argument in call[1]] for call in self.Calls()]
        return (ZipMembers(Linux(outFolder + "\\" + self.ARCHIVE)), self.LogTexts(settings), calls,
                sorted(os.listdir(Linux(inFolder))))

    def AssertFiltered(self, result, settings, outFolder=None):
        members, texts, calls, left = result
        self.assertEqual(members, {"1CV77.DAT": WrittenBack(withOrder=False), "readme.txt": EXTRA_FILE})
        self.assertEqual(texts, self.WholeRun(self.BaseLines("Филиал 1", archive=(outFolder or self.OUT) + "\\" + self.ARCHIVE)))
        self.assertEqual(left, [self.ARCHIVE])
        self.assertEqual(len(calls), 2)

    def test_cyrillic_settings_give_the_same_bytes_under_1251_and_1252(self):
        settings = "D:\\Настройки обмена\\"
        results = {locale: self.RunIn(locale, settings, self.IN, self.OUT) for locale in (RUSSIAN, ENGLISH)}
        for locale, result in results.items():
            with self.subTest(locale=locale):
                self.AssertFiltered(result, settings)
                self.assertEqual(result[2][0][4], W(self.IN + "\\" + self.ARCHIVE))
        self.assertEqual(results[RUSSIAN], results[ENGLISH])

    def test_settings_folder_with_a_letter_outside_1251(self):
        settings = "D:\\Настройки ä\\"
        for locale in (RUSSIAN, ENGLISH):
            with self.subTest(locale=locale):
                self.AssertFiltered(self.RunIn(locale, settings, self.IN, self.OUT), settings)
                # The folder without its backslash is found as well.
                os.remove(Linux(settings + "log.txt"))
                self.assertEqual(self.RunProgram(arguments=[settings[:-1]]), 0)
                self.assertEqual(self.LogTexts(settings)[0], W("Старт."))

    def test_folders_deeper_than_300_characters(self):
        deep = "\\".join("Папка уровня %d с длинным именем для проверки" % n for n in range(7))
        settings = "D:\\" + deep + "\\Настройки\\"
        inFolder = "D:\\" + deep + "\\Входящие"
        outFolder = "D:\\" + deep + "\\Исходящие"
        self.assertGreater(len(inFolder + "\\TEMP0\\1CV77.DAT"), 300)
        for locale in (RUSSIAN, ENGLISH):
            with self.subTest(locale=locale):
                result = self.RunIn(locale, settings, inFolder, outFolder)
                self.AssertFiltered(result, settings, outFolder)
                # WinRAR is given the extended form of a path too long for the plain calls.
                unpack = result[2][0]
                self.assertEqual(unpack[4], W("\\\\?\\" + inFolder + "\\" + self.ARCHIVE))
                self.assertEqual(unpack[6], W("\\\\?\\" + inFolder + "\\TEMP0\\"))


class WindowsVersions(WineCase):
    """The run under the Windows versions that Wine can report to the program (its version settings
    change what the system says of itself, not which calls it has): the oldest one that each executable
    is meant for included."""

    KEY = r"HKCU\Software\Wine\AppDefaults\exchange-filter.exe"

    def tearDown(self):
        Reg("delete", self.KEY, "/f")
        super().tearDown()

    def test_runs_under_each_version_setting(self):
        for version in ("winxp", "winxp64", "win2003", "vista", "win7", "win10"):
            with self.subTest(version=version):
                EmptyDrive()
                os.makedirs(Linux("D:\\in"))
                os.makedirs(Linux("D:\\out"))
                MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE)])
                WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], ['B1,1,"Order",1'])
                Reg("add", self.KEY, "/v", "Version", "/d", version, "/f")
                self.assertEqual(self.RunProgram(), 0)
                self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip")), {"1CV77.DAT": WrittenBack(withOrder=False)})
                self.assertEqual(self.LogTexts(), self.WholeRun(self.BaseLines("B1", archive="D:\\out\\b1.zip")))


class ArchiverFailures(WineCase):
    """The archiver's exit code is looked at; the old output archive survives a failed pack."""

    def Prepare(self, oldOutput=True):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE)])
        MakeZip(Linux("D:\\in\\b2.zip"), [("1CV77.DAT", DATA_FILE)])
        if oldOutput:
            MakeZip(Linux("D:\\out\\b1.zip"), [("old.txt", b"old archive")])
            with open(Linux("D:\\out\\b1.zip"), "rb") as f:
                self.oldBytes = f.read()

    def test_unpack_failures_end_the_base_with_their_cause(self):
        meanings = {1: "предупреждение", 2: "фатальная ошибка", 3: "ошибка контрольной суммы (CRC), данные повреждены",
                    4: "архив заблокирован", 5: "ошибка записи на диск", 6: "ошибка открытия файла",
                    7: "неверная командная строка", 8: "недостаточно памяти", 9: "ошибка создания файла",
                    10: "нет файлов, подходящих под маску", 11: "неверный пароль", 255: "работа прервана",
                    42: "код не описан в документации WinRAR"}
        rows = [
            # (failure asked for, cause, data file extracted into the kept work folder)
            ("fatal:e", "архиватор завершился с кодом 2: фатальная ошибка", False),
            ("crc:e", "архиватор завершился с кодом 3: ошибка контрольной суммы (CRC), данные повреждены", True),
            ("nooutput:e", "в архиве нет файла данных 1CV77.DAT или 1Cv77Chs.dat: D:\\in\\b1.zip", False),
        ] + [("exit%d:e" % code, "архиватор завершился с кодом %d: %s" % (code, meaning), False)
             for code, meaning in meanings.items()]
        for fail, cause, extracted in rows:
            with self.subTest(fail=fail):
                EmptyDrive()
                self.Prepare(oldOutput=False)
                WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])
                self.assertEqual(self.RunProgram(fail=fail), 2)
                self.assertEqual(self.LogTexts(), self.WholeRun(self.UnpackFailed("B1", cause), 0, ["B1"]))
                self.assertEqual(os.path.exists(Linux("D:\\in\\TEMP0\\1CV77.DAT")), extracted)
                # A work folder into which nothing was unpacked is removed.
                self.assertEqual(os.path.exists(Linux("D:\\in\\TEMP0")), extracted)
                self.AssertOnlyFiles(Linux("D:\\out"), [])
                self.assertEqual(len(self.Calls()), 1)

    def test_missing_archive_then_next_base(self):
        self.Prepare(oldOutput=False)
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B0,b0.zip", "1,B2,b2.zip"], [])
        self.assertEqual(self.RunProgram(), 2)
        self.assertEqual(self.LogTexts(), self.WholeRun(
            self.UnpackFailed("B0", "архив не найден: D:\\in\\b0.zip")
            + self.BaseLines("B2", withOrder=True, archive="D:\\out\\b2.zip"), 1, ["B0"]))
        self.assertEqual(self.Calls()[0][2], 2)
        # Nothing was unpacked: the empty work folder went, and the next base took its number.
        self.assertEqual(self.Calls()[1][1][6], b"D:\\in\\TEMP0\\")
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip", "b2.zip"])
        self.AssertOnlyFiles(Linux("D:\\out"), ["b2.zip"])

    def test_an_archiver_that_hangs_is_ended_and_the_next_base_goes_on(self):
        self.Prepare(oldOutput=False)
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip", "1,B2,b2.zip"], [])
        code = self.RunProgram(arguments=["--archiver-timeout=1", self.SETTINGS], fail="hang:e",
                               fail_archive="b1.zip")
        self.assertEqual(code, 2)
        self.assertEqual(self.LogTexts(), self.WholeRun(
            self.UnpackFailed("B1", "архиватор не завершился за 1 мин")
            + self.BaseLines("B2", withOrder=True, archive="D:\\out\\b2.zip"), 1, ["B1"]))
        # The ended WinRAR recorded nothing; the next base's calls did.
        calls = self.Calls()
        self.assertEqual([call[1][0] for call in calls], [b"e", b"a"])
        self.assertEqual(calls[0][1][4:], [b"D:\\in\\b2.zip", b"*.*", b"D:\\in\\TEMP0\\"])
        self.AssertOnlyFiles(Linux("D:\\out"), ["b2.zip"])
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip", "b2.zip"])

    def test_failed_pack_leaves_the_old_archive(self):
        rows = [
            ("fatal:a", "архиватор завершился с кодом 2: фатальная ошибка"),
            ("crc:a", "архиватор завершился с кодом 3: ошибка контрольной суммы (CRC), данные повреждены"),
            ("nooutput:a", "архиватор не создал архив: D:\\out\\~exchange-filter.tmp\\%s"),
        ]
        for fail, cause in rows:
            with self.subTest(fail=fail):
                EmptyDrive()
                self.Prepare()
                WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip", "1,B2,b2.zip"], [])
                self.assertEqual(self.RunProgram(fail=fail), 2)
                # The packed archive's name carries this run's claim, "P-N~" before the archive's name.
                texts = [re.sub(rb"\\\d+-\d+~", rb"\\", text) for text in self.LogTexts()]
                b1 = self.BaseLines("B1", withOrder=True) + self.Base("B1", "-Ошибка архивации файла!")
                b2 = self.BaseLines("B2", withOrder=True) + self.Base("B2", "-Ошибка архивации файла!")
                b1 += self.Cause(cause.replace("%s", "b1.zip"))
                b2 += self.Cause(cause.replace("%s", "b2.zip"))
                self.assertEqual(texts, self.WholeRun(b1 + b2, 0, ["B1", "B2"]))
                with open(Linux("D:\\out\\b1.zip"), "rb") as f:
                    self.assertEqual(f.read(), self.oldBytes)
                # No partial archive under any name, no data file, no temporary folder.
                self.AssertOnlyFiles(Linux("D:\\out"), ["b1.zip"])
                # The work folders are kept, with the filtered data file for inspection.
                for work in ("D:\\in\\TEMP0", "D:\\in\\TEMP1"):
                    with open(os.path.join(Linux(work), "1CV77.DAT"), "rb") as f:
                        self.assertEqual(f.read(), WrittenBack(withOrder=True))

    def test_warning_with_an_archive_counts_as_success(self):
        self.Prepare()
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])
        self.assertEqual(self.RunProgram(fail="warning:a"), 0)
        self.assertEqual(self.LogTexts(),
                         self.WholeRun(self.BaseLines("B1", withOrder=True, archive="D:\\out\\b1.zip")))
        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip")), {"1CV77.DAT": WrittenBack(withOrder=True)})
        self.assertEqual([c[2] for c in self.Calls()], [0, 1])
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip", "b2.zip"])

    def test_malformed_data_file_is_refused(self):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", b'{"Hdr",\r\n{"Documents",\r\n')])
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])
        self.assertEqual(self.RunProgram(), 2)
        texts = self.LogTexts()
        self.assertEqual(texts, self.WholeRun(
            self.Base("B1", "-Начата обработка архива!", "-Загрузка",
                      "-Ошибка формата файла данных (D:\\in\\TEMP0\\1CV77.DAT)!")
            + self.Cause("D:\\in\\TEMP0\\1CV77.DAT: ошибка формата в байте 24, там конец файла"), 0, ["B1"]))
        self.assertEqual(len(self.Calls()), 1)
        self.AssertOnlyFiles(Linux("D:\\out"), [])

    def test_work_folder_that_cannot_be_made(self):
        os.makedirs(Linux("D:\\out"))
        WriteSettings(self.SETTINGS, "D:\\нет такой", "D:\\out", ["1,B1,b1.zip"], [])
        self.assertEqual(self.RunProgram(), 2)
        failed = "-Ошибка создания рабочей папки (D:\\нет такой\\TEMP0\\)!"
        self.assertEqual(self.LogTexts(), self.WholeRun(
            self.Base("B1", "-Начата обработка архива!", failed)
            + self.Cause("D:\\нет такой\\TEMP0\\: путь не найден"), 0, ["B1"]))
        self.assertEqual(self.Calls(), [])


class RunLogHeldOpen(WineCase):
    """A run log that another program holds open, sharing it for reading only: the run cannot write a
    line, processes every base all the same and ends with 3."""

    def test_every_archive_is_made_and_the_status_is_three(self):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE)])
        MakeZip(Linux("D:\\in\\b2.zip"), [("1CV77.DAT", DATA_FILE)])
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip", "1,B2,b2.zip"], ['B1,1,"Order",1'])
        log = os.path.join(Linux(self.SETTINGS), "log.txt")
        with open(log, "wb") as f:
            f.write(b"earlier\r\n")
        flag = Linux("D:\\held.flag")
        holder = subprocess.Popen(["wine", WINRAR, "hold", self.SETTINGS + "log.txt", "D:\\held.flag"], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(600):
                if os.path.exists(flag) or holder.poll() is not None:
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(flag), "the holder did not open the log")
            self.assertEqual(self.RunProgram(), 3)
        finally:
            if os.path.exists(flag):
                os.remove(flag)
            holder.wait(timeout=60)
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"earlier\r\n")
        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip")), {"1CV77.DAT": WrittenBack(withOrder=False)})
        self.assertEqual(ZipMembers(Linux("D:\\out\\b2.zip")), {"1CV77.DAT": WrittenBack(withOrder=True)})
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip", "b2.zip"])


class WorkFolderRemoval(WineCase):
    """The work folder goes even when the archiver leaves read-only files and subfolders in it."""

    def test_read_only_files_and_nested_folders_are_removed(self):
        rows = [
            # (file that `a` makes read-only, tree left behind)
            ("readme.txt", ""),
            ("", "sub\\deep\\deeper\\x.txt;sub\\y.txt;other\\z.txt"),
            ("1CV77.DAT", "sub\\Папка с пробелом\\файл.txt"),
        ]
        for leftover, tree in rows:
            with self.subTest(leftover=leftover, tree=tree):
                EmptyDrive()
                os.makedirs(Linux("D:\\in"))
                os.makedirs(Linux("D:\\out"))
                MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE), ("readme.txt", EXTRA_FILE)])
                WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])
                self.assertEqual(self.RunProgram(readonly_leftover=leftover, leftover_tree=tree), 0)
                self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip"])
                self.assertEqual(set(ZipMembers(Linux("D:\\out\\b1.zip"))), {"1CV77.DAT", "readme.txt"})

    def test_stand_in_leaves_what_it_is_told(self):
        # Without the program: the stand-in itself leaves the read-only file and the tree.
        folder = Linux("D:\\work")
        os.makedirs(folder)
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(b"a")
        with open(os.path.join(folder, "b.txt"), "wb") as f:
            f.write(b"b")
        env = dict(self.env)
        env["WINRAR_STANDIN_READONLY_LEFTOVER"] = "a.txt"
        env["WINRAR_STANDIN_LEFTOVER_TREE"] = "s\\t\\u.txt"
        code = Run(["wine", WINRAR, "a", "-y", "-ibck", "-ep", "D:\\x.zip", "D:\\work\\"], env=env)
        self.assertEqual(code, 0)
        self.assertEqual(ZipMembers(Linux("D:\\x.zip")), {"a.txt": b"a", "b.txt": b"b"})
        self.assertEqual(sorted(os.listdir(folder)), ["a.txt", "b.txt", "s"])
        self.assertFalse(os.stat(os.path.join(folder, "a.txt")).st_mode & stat.S_IWUSR)
        self.assertFalse(os.stat(os.path.join(folder, "s", "t", "u.txt")).st_mode & stat.S_IWUSR)


class FindingWinrar(WineCase):
    """WinRAR is found as the command interpreter's start would find it."""

    def Prepare(self):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE)])
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,B1,b1.zip"], [])

    def AssertPacked(self):
        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip")), {"1CV77.DAT": WrittenBack(withOrder=True)})
        self.assertEqual(len(self.Calls()), 2)

    def test_on_path(self):
        UnregisterAppPaths()
        self.Prepare()
        os.makedirs(Linux("D:\\tools\\rar"))
        shutil.copyfile(WINRAR, Linux("D:\\tools\\rar\\winrar.exe"))
        self.env["WINEPATH"] = "D:\\tools\\rar"
        self.assertEqual(self.RunProgram(), 0)
        self.AssertPacked()

    def test_next_to_the_program(self):
        UnregisterAppPaths()
        self.Prepare()
        os.makedirs(Linux("D:\\prog"))
        shutil.copyfile(PROGRAM, Linux("D:\\prog\\exchange-filter.exe"))
        shutil.copyfile(WINRAR, Linux("D:\\prog\\winrar.exe"))
        self.assertEqual(self.RunProgram(program=Linux("D:\\prog\\exchange-filter.exe")), 0)
        self.AssertPacked()

    def test_nowhere(self):
        UnregisterAppPaths()
        self.Prepare()
        self.assertEqual(self.RunProgram(), 2)
        texts = self.LogTexts()
        self.assertEqual(texts[:-3], self.FRAME_START + self.Base("B1", "-Начата обработка архива!",
                                                                  "-Ошибка разархивации файла!"))
        # Where it was looked for: beside the program first, then where the system's start looks.
        self.assertRegex(texts[-3], W(r"^     Причина: WinRAR не найден: [A-Z]:\\.*\\winrar\.exe, затем "
                                      r"winrar\.exe в текущей папке, в системных папках, в папках PATH и в App Paths "
                                      r"реестра$"))
        self.assertEqual(texts[-2:], self.Summary(0, ["B1"]) + self.FRAME_STOP)
        self.assertEqual(self.Calls(), [])
        self.AssertOnlyFiles(Linux("D:\\in"), ["b1.zip"])


class OverlappingRuns(WineCase):
    """Runs at the same time: one at a time on a settings folder, any number on one output folder."""

    def Prepare(self, settings, archive, conditions):
        os.makedirs(Linux("D:\\in"), exist_ok=True)
        os.makedirs(Linux("D:\\out"), exist_ok=True)
        MakeZip(Linux("D:\\in\\" + archive), [("1CV77.DAT", DATA_FILE), ("readme.txt", EXTRA_FILE)])
        WriteSettings(settings, "D:\\in", "D:\\out", ["1,B1," + archive], conditions)

    def Start(self, settings, delay):
        """Starts a run whose packing takes `delay` milliseconds; returns the process."""
        env = dict(self.env)
        env["WINRAR_STANDIN_PACK_DELAY_MS"] = str(delay)
        sink = open(os.path.join(WORK, "overlap-output.txt"), "ab")
        process = subprocess.Popen(["wine", PROGRAM, settings], env=env, stdout=sink, stderr=subprocess.STDOUT)
        sink.close()
        return process

    def WaitForPack(self, settings, process):
        """Waits until the run has begun to pack: its log holds the line before the pack."""
        log = os.path.join(Linux(settings), "log.txt")
        for _ in range(600):
            if os.path.exists(log):
                with open(log, "rb") as f:
                    if W("-Завершение выгрузки") in f.read():
                        return
            self.assertIsNone(process.poll(), "the run ended before it packed")
            time.sleep(0.05)
        self.fail("the run did not reach the pack")

    def test_a_second_run_on_the_same_settings_folder_is_refused(self):
        self.Prepare(self.SETTINGS, "b1.zip", ['B1,1,"Order",1'])
        first = self.Start(self.SETTINGS, 4000)
        self.WaitForPack(self.SETTINGS, first)

        self.assertEqual(self.RunProgram(), 4)
        self.assertEqual(first.wait(timeout=120), 0)

        texts = self.LogTexts()
        # The refused run's line stands among the first run's; it wrote nothing else and ran nothing.
        self.assertEqual(texts.count(W("Запуск отменён: предыдущий запуск ещё не завершён")), 1)
        self.assertEqual([t for t in texts if t != W("Запуск отменён: предыдущий запуск ещё не завершён")],
                         self.WholeRun(self.BaseLines("B1", archive="D:\\out\\b1.zip")))
        self.assertEqual(len(self.Calls()), 2)
        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip"))["1CV77.DAT"], WrittenBack(withOrder=False))
        # The lock went with the first run; the lock file left behind does not stop the next one.
        self.assertTrue(os.path.exists(Linux(self.SETTINGS + "exchange-filter.lock")))
        self.assertEqual(self.RunProgram(), 0)
        self.assertEqual(self.LogTexts()[-1], W("Стоп."))

    def test_two_settings_folders_pack_into_one_output_folder_at_once(self):
        self.Prepare("D:\\a\\", "a.zip", ['B1,1,"Order",1'])
        self.Prepare("D:\\b\\", "b.zip", [])
        first = self.Start("D:\\a\\", 3000)
        self.WaitForPack("D:\\a\\", first)
        second = self.Start("D:\\b\\", 0)
        self.assertEqual(second.wait(timeout=120), 0)
        # The second run packed and left while the first still packs in the same folder.
        self.assertIsNone(first.poll())
        self.assertTrue(os.listdir(Linux("D:\\out\\~exchange-filter.tmp")))
        self.assertEqual(first.wait(timeout=120), 0)

        self.assertEqual(ZipMembers(Linux("D:\\out\\a.zip"))["1CV77.DAT"], WrittenBack(withOrder=False))
        self.assertEqual(ZipMembers(Linux("D:\\out\\b.zip"))["1CV77.DAT"], WrittenBack(withOrder=True))
        self.AssertOnlyFiles(Linux("D:\\out"), ["a.zip", "b.zip"])
        packed = [call[1][4] for call in self.Calls() if call[1][:1] == [b"a"]]
        self.assertEqual(len(packed), 2)
        self.assertNotEqual(packed[0].split(b"~")[1], packed[1].split(b"~")[1])
        self.assertEqual(self.LogTexts("D:\\a\\"), self.WholeRun(self.BaseLines("B1", archive="D:\\out\\a.zip")))
        # The second run may find the first one's work folder in the input folder the two share, and
        # warn of it as of a folder left by an earlier run.
        leftover = W("Предупреждение: во входной папке остались рабочие папки")
        self.assertEqual([text for text in self.LogTexts("D:\\b\\") if not text.startswith(leftover)],
                         self.WholeRun(self.BaseLines("B1", withOrder=True, archive="D:\\out\\b.zip")))

    def test_what_a_killed_run_left_in_the_pack_folder_is_removed(self):
        self.Prepare(self.SETTINGS, "b1.zip", [])
        packFolder = Linux("D:\\out\\~exchange-filter.tmp")
        os.makedirs(packFolder)
        for name in ("123-1.lock", "123-1~b1.zip", "notes.txt"):
            with open(os.path.join(packFolder, name), "wb") as f:
                f.write(b"left by a run that was killed")
        self.assertEqual(self.RunProgram(), 0)
        self.assertEqual(ZipMembers(Linux("D:\\out\\b1.zip"))["1CV77.DAT"], WrittenBack(withOrder=True))
        # The abandoned claim and its archive are gone; a file that is no claim's stays, and so does the folder.
        self.assertEqual(os.listdir(packFolder), ["notes.txt"])


class StandInCommandLine(WineCase):
    """The stand-in refuses what WinRAR's two commands do not say."""

    def test_other_commands_and_switches_are_refused(self):
        rows = [
            ["x", "-y", "-ibck", "-o+", "D:\\a.zip", "*.*", "D:\\w\\"],
            ["e", "-y", "-ibck", "D:\\a.zip", "*.*", "D:\\w\\"],
            ["e", "-y", "-ibck", "-o+", "-r", "D:\\a.zip", "*.*", "D:\\w\\"],
            ["e", "-y", "-ibck", "-o+", "D:\\a.zip", "*", "D:\\w\\"],
            ["e", "-y", "-ibck", "-o+", "D:\\a.zip", "*.*", "D:\\w"],
            ["a", "-y", "-ibck", "-ep", "-df", "D:\\a.zip", "D:\\w\\"],
            ["a", "-y", "-ibck", "-ep1", "D:\\a.zip", "D:\\w\\"],
            ["a", "-y", "-ibck", "-ep", "D:\\a.zip", "D:\\w\\", "D:\\v\\"],
            [],
        ]
        for args in rows:
            with self.subTest(args=args):
                self.assertEqual(Run(["wine", WINRAR] + args, env=self.env), 7)



class CommandLineAndCheck(WineCase):
    """The Windows options, the settings check and the folder argument without its backslash. Output
    redirected to a file arrives in the console's code page: 866 under the Russian locale of these
    tests, as in cmd.exe on a Russian Windows."""

    CONSOLE = "cp866"

    def Shown(self, text):
        """The text as the console's code page holds it: 866 has no « and », and Windows writes their
        nearest signs instead."""
        return text.replace("«", "<").replace("»", ">")

    def Start(self, *arguments):
        code = self.RunProgram(arguments=list(arguments))
        with open(os.path.join(WORK, "last-output.txt"), "rb") as f:
            return code, f.read()

    def PrepareSettings(self, conditions):
        os.makedirs(Linux("D:\\in"))
        os.makedirs(Linux("D:\\out"))
        MakeZip(Linux("D:\\in\\b1.zip"), [("1CV77.DAT", DATA_FILE)])
        WriteSettings(self.SETTINGS, "D:\\in", "D:\\out", ["1,Филиал 1,b1.zip"], conditions)

    def AllFiles(self):
        return FilesUnder(os.path.join(WORK, "d"))

    def test_usage_on_the_console_in_its_code_page(self):
        self.PrepareSettings([])
        before = self.AllFiles()
        for option in ("/?", "--help", "-h"):
            with self.subTest(option=option):
                code, shown = self.Start(option)
                self.assertEqual(code, 0)
                lines = shown.decode(self.CONSOLE).split("\r\n")
                self.assertEqual(lines[0], "Использование:")
                self.assertIn("На Windows также /check, /dry-run и /?. Папка настроек содержит 1C_VEMA2.dat (условия",
                              lines)
                self.assertEqual(self.AllFiles(), before)  # no log file anywhere

    def test_options_not_ours_and_the_version(self):
        self.PrepareSettings([])
        before = self.AllFiles()
        for option in ("/test", "/dry", "-n", "--dry"):
            with self.subTest(option=option):
                code, shown = self.Start(option, self.SETTINGS)
                self.assertEqual(code, 1)
                text = shown.decode(self.CONSOLE)
                self.assertEqual(text.count("\r\n"), 1, text)
                self.assertIn(self.Shown("неизвестный параметр «%s»" % option), text)
                self.assertEqual(self.AllFiles(), before)
        code, shown = self.Start("--version")
        self.assertEqual(code, 0)
        version = shown.decode("ascii").strip().split(" ")[1]
        # The executable's version resource carries the same version.
        with open(PROGRAM, "rb") as f:
            image = f.read()
        resource = image[image.find("VS_VERSION_INFO".encode("utf-16-le")):]
        self.assertTrue(resource, "no version resource")
        for key in ("FileVersion", "ProductVersion"):
            self.assertTrue(key.encode("utf-16-le") in resource, key)
        self.assertEqual(resource.count((version + "\0").encode("utf-16-le")), 2)
        major, minor, patch = (int(n) for n in version.split("."))
        # The fixed part: the signature, its version, then the file version as two double words.
        fixed = resource.find(b"\xbd\x04\xef\xfe")
        self.assertGreater(fixed, 0)
        self.assertEqual(resource[fixed + 8:fixed + 16],
                         bytes([minor, 0, major, 0, 0, 0, patch, 0]))

    def test_check_prints_the_findings_and_touches_nothing(self):
        self.PrepareSettings(['Филиал 1,1,"Order",1', 'филиал 1,1,Invoice,1'])
        before = self.AllFiles()
        for arguments in (["/check", self.SETTINGS], ["--check", "D:\\settings"]):
            with self.subTest(arguments=arguments):
                code, shown = self.Start(*arguments)
                self.assertEqual(code, 2)
                self.assertEqual(shown.decode(self.CONSOLE).split("\r\n"), [self.Shown(line) for line in [
                    "Предупреждение: 1C_VEMA2.dat, строка 2: база «филиал 1» не найдена в списке баз (есть «Филиал 1»)",
                    'Предупреждение: 1C_VEMA2.dat, строка 2: вид «Invoice» - без кавычек, а в файле данных вид '
                    'записан в кавычках: «"Invoice"»',
                    "Условия выгрузки по включённым базам:",
                    "  Филиал 1, архив b1.zip: документы - 1, элементы справочников - 0, строки документов - 0",
                    "Замечаний: 2.",
                    "",
                ]])
                self.assertEqual(self.AllFiles(), before)
                self.assertEqual(self.Calls(), [])

    def test_dry_run_filters_writes_nothing_and_removes_its_work_folders(self):
        self.PrepareSettings(['Филиал 1,1,"Order",1', "Филиал 1,1,Invoice,1"])
        with open(Linux("D:\\settings\\1C_BASE2.dat"), "ab") as f:
            f.write(W("1,Филиал 2,missing.zip") + CRLF)
        def Listing():
            """Every path with its size and time, a folder without them: making and removing a work
            folder changes the input folder's time."""
            root = os.path.join(WORK, "d")
            return {path: None if os.path.isdir(os.path.join(root, path)) else stamp
                    for path, stamp in self.AllFiles().items() if path != "winrar-calls.txt"}

        before = Listing()
        code, shown = self.Start("/dry-run", self.SETTINGS)
        self.assertEqual(code, 2)  # the base without its archive failed
        lines = [" ".join(line.split()) for line in shown.decode(self.CONSOLE).split("\r\n")]
        self.assertEqual(lines[:2], [
            "Пробный запуск: D:\\settings\\",
            self.Shown("Предупреждение: 1C_VEMA2.dat, строка 2: вид «Invoice» - без кавычек, а в файле данных вид "
                       'записан в кавычках: «"Invoice"»')])
        self.assertEqual(lines[lines.index(self.Shown("База «Филиал 1», архив b1.zip:")):], [self.Shown(line) for line in [
            "База «Филиал 1», архив b1.zip:",
            "Количество документов до выгрузки - 2",
            "Количество документов после выгрузки - 1",
            "Количество строк документов удалено - 0",
            "Количество элементов справочника до выгрузки - 2",
            "Количество элементов справочника после выгрузки - 2",
            "Вид документа До После Удалено строк",
            '"Invoice" 1 1 0',
            '"Order" 1 0 0',
            "Вид справочника До После",
            '"Goods" 1 1',
            "Виды из условий этой базы, которых нет в файле данных: документы «Invoice»",
            "База «Филиал 2», архив missing.zip:",
            "-Филиал 2-Ошибка разархивации файла!",
            "Причина: архив не найден: D:\\in\\missing.zip",
            "Итог пробного запуска: включённых баз - 2, без ошибок - 1, с ошибкой - 1. Выходная папка и журнал "
            "не менялись, рабочие папки удалены.",
            "",
        ]])
        # Both bases were unpacked, none packed; no log, no work folder, no output archive.
        self.assertEqual([call[1][0] for call in self.Calls()], [b"e", b"e"])
        self.assertEqual(Listing(), before)

    def test_the_settings_folder_without_its_backslash(self):
        self.PrepareSettings(['Филиал 1,1,"Order",1'])
        for argument in ("D:\\settings", "D:\\settings  "):
            with self.subTest(argument=argument):
                self.assertEqual(self.RunProgram(arguments=[argument]), 0)
                self.assertEqual(self.LogTexts(),
                                 self.WholeRun(self.BaseLines("Филиал 1", archive="D:\\out\\b1.zip")))
                self.assertFalse(os.path.exists(os.path.join(WORK, "d", "settingslog.txt")))
                os.remove(Linux("D:\\settings\\log.txt"))
                os.remove(Linux("D:\\out\\b1.zip"))


def main():
    global PROGRAM, WINRAR, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--winrar", required=True)
    parser.add_argument("--work", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    WINRAR = os.path.abspath(options.winrar)
    WORK = os.path.abspath(options.work)
    os.makedirs(WORK, exist_ok=True)
    SetUpWine()
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        TearDownWine()
    return 0 if program.result.wasSuccessful() and program.result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
