"""The typical run as acceptance, from a bare prefix, through the window as
an engineer does it: both programs, the KCP network, the engine the Windows
version offers (2014 on Windows 7 and 10, 2005 on XP) and the database
files, the target folder D:\\CorvaltPOS\\Sauna\\ on a second drive, the licence
agreed to. Every installer of the chain runs, in the chain's order.

Then the PC as a whole: a snapshot of the registry and of drives C: and D:
before and after, every change named by one entry of INSTALLED (each with
the reason a part of the product makes it) and nothing else; the day's log
(each step in the chain's order, code page 949, no password); the programs
started from their shortcuts; the removal through the uninstall entry's text
as Windows' list of programs starts it, after which only what the removal
leaves (LEFT_BY_REMOVAL) differs from the bare prefix. The diffs and a
screenshot of each stage are kept in the artifacts
(typical-run-*.txt / typical-run-*.png)."""

import json
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from datetime import datetime
from pathlib import Path

import harness
import setupwindow as sw
import snapshot
import sqlengine
from e2ecase import TEST_TIMEOUT, VENDOR_KEY, WineTestCase, exe_from_env, windows
from harness import normalise_breaks, windows_path
from snapshot import Allowed
from test_engine_and_database import DATA_FILES, PRODUCT, SQL_KEY
from test_payment import KCP, PRODUCTS, RUNTIMES, SNV_KEY, STORE_QUERY, SYSTEM_ENTRIES, UPDATE, archive
from test_prereq import FONT_VALUE, FONTS_KEY, NANUM
from test_sql_server import COMMON, LICENCE_TITLE, REBOOT_PENDING, RESTART_WARNING, VOLUME, sevenza_exe, two_volumes

TARGET = "D:\\CorvaltPOS\\Sauna\\"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
QUESTION = "코르발트포스 사우나 프로그램을 제거하시겠습니까?"
REMOVED = "코르발트포스 사우나 프로그램 제거가 완료되었습니다."
IDOK, IDYES, IDNO = 1, 6, 7
SERVICE_RUNNING = 4
# Passwords other than the defaults, so that a leak into the log is seen.
SA_PASSWORD = "Sa#E2E-q7Lk"
DB_PASSWORD = "Db#E2E-w3Zx"
# The chain's steps that write under their own tag in this run, in the
# chain's order (Windows Installer and PowerShell have nothing to do).
LOGGED_STEPS = ("InstallDotNetFx", "InstallSQL", "InstallDBFile", "InstallProgram", "InstallVanModule",
                "InstallFont", "InstallEtc", "InstallConfig")
PROGRAMS = (("코르발트포스 사우나 관리", "CorvaltSauna.exe"), ("코르발트포스 사우나 POS", "RudivEVI.exe"))
DESKTOP = "C:\\users\\Public\\Desktop\\"
GROUP = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\코르발트포스\\코르발트포스 사우나\\"
# The user an engineer logs on as (Windows 7's engine setup wants it).
USER = "Administrator"

# What each Windows version's run installs. SQL Server 2005 is the engine
# XP offers; it wants .NET 2.0 (and its hotfix on XP), the others .NET 3.5.
RUNS = {
    "win7": {"engine": sw.ENGINE_2014, "instance": "12", "version": "2014", "dotnet": "v3.5",
             "packages": ["dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"], "database": "DB2008.7z"},
    "win10": {"engine": sw.ENGINE_2014, "instance": "12", "version": "2014", "dotnet": "v3.5",
              "packages": ["dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"], "database": "DB2008.7z"},
    "winxp": {"engine": sw.ENGINE_2005, "instance": ".1", "version": "2005", "dotnet": "v2.0.50727",
              "packages": ["NetFx20SP2_x64.exe", "NDP20SP2-KB958481-x64.exe"], "database": "DB.7z"},
}
ENGINE_2005_PARAMETERS = ("/qb INSTANCENAME=MSSQLSERVER ADDLOCAL=ALL SAPWD=%s USERNAME=%s SECURITYMODE=SQL "
                          "SQLCOLLATION=Korean_Wansung_CI_AS SQLAUTOSTART=1 SQLBROWSERAUTOSTART=0 ENABLERANU=1 "
                          "EXTERNALCONTROL=1 MSINEWINSTANCE=1 REBOOT=ReallySuppress DISABLENETWORKPROTOCOLS=0 ")

HKLM32 = r"HKLM\Software\Wow6432Node"
# Every change the typical run may make, and the part of the product that
# makes it. Paths: see snapshot.py (HKLM's 32-bit view is Wow6432Node).
PRODUCT_FILES = [
    Allowed(r"folder D:\CorvaltPOS", "program files: the target folder's parent", "+"),
    Allowed(r"folder D:\CorvaltPOS\Sauna", "program files: the target folder", "+"),
    Allowed(r"* D:\CorvaltPOS\Sauna\*", "program files, configuration, log, engine work folder, database files"),
    Allowed(r"file C:\windows\CorvaltE2EWin.dll", "program files: a file of the list for the Windows folder", "+"),
    Allowed(r"file C:\windows\syswow64\CorvaltE2ESys.dll", "program files: a file of the list for the system folder",
            "+"),
]
UNINSTALLER = [Allowed(r"file C:\windows\SaunaSetup.exe", "configuration: the uninstaller copy", "+")]
# Written at the window's start on Windows Vista to 8.1, removed by no step.
COMPATIBILITY_MARK = [
    Allowed(r"* HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags*",
            "running programs: the setup program's compatibility mark (Windows 6.x)", "+")]
INSTALLED = PRODUCT_FILES + UNINSTALLER + COMPATIBILITY_MARK + [
    Allowed(r"key %s\Microsoft\Windows\CurrentVersion\Uninstall" % HKLM32,
            "configuration: the uninstall list (a bare prefix has none in the 32-bit view)", "+"),
    Allowed(r"* %s\Microsoft\Windows\CurrentVersion\Uninstall\CorvaltSauna*" % HKLM32,
            "configuration: the uninstall entry", "+"),
    Allowed(r"* %s\CorvaltPOS*" % HKLM32, "configuration and stored choices: the product key", "+~"),
    Allowed(r"* HKLM\Software\Classes\CLSID\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}*",
            "program files and module: the ActiveX control registered", "+"),
    Allowed(r"file C:\users\Public\Desktop\코르발트포스 사우나 관리.lnk", "shortcuts", "+"),
    Allowed(r"file C:\users\Public\Desktop\코르발트포스 사우나 POS.lnk", "shortcuts", "+"),
    Allowed(r"* C:\ProgramData\Microsoft\Windows\Start Menu\Programs\코르발트포스*", "shortcuts: Start menu group",
            "+"),
    Allowed(r"file C:\windows\Fonts\hmfmmuex.ttc", "fonts: the font file", "+"),
    Allowed(r"value HKLM\Software*\Microsoft\Windows NT\CurrentVersion\Fonts\%s" % FONT_VALUE, "fonts: its value",
            "+"),
    Allowed(r"value HKLM\System\CurrentControlSet\Services\Tcpip\Parameters\*", "extras: TCP/IP tuning", "+~"),
    Allowed(r"value HKCU\Control Panel\Desktop\FontSmoothing*", "extras: font smoothing", "+~"),
    Allowed(r"value HKU\.Default\Control Panel\Desktop\FontSmoothing*", "extras: font smoothing", "+~"),
    Allowed(r"* C:\windows\syswow64\KcpPay.dll", "module: the KCP library", "+"),
    Allowed(r"* C:\windows\syswow64\KcpSign.ocx", "module: the KCP control", "+"),
    Allowed(r"* C:\windows\syswow64\kcp.reg", "module: the KCP registry file", "+"),
    Allowed(r"* HKLM\Software\CorvaltE2EVan*", "module: the KCP registry file imported by regedit", "+"),
    Allowed(r"file C:\windows\syswow64\CorvaltSaunaVANList.ini", "module: VANList.ini", "+"),
    Allowed(r"* %s\Microsoft\Windows\CurrentVersion\SharedDLLs*" % HKLM32,
            "module: the shared-file counts of its files in the system folder", "+~"),
    Allowed(r"* %s\Microsoft\Windows\CurrentVersion\Audio" % HKLM32, "module: the key of the SNV value", "+"),
    Allowed(r"value %s\Microsoft\Windows\CurrentVersion\Audio\SNV" % HKLM32, "module: the SNV value", "+"),
]
PREREQUISITES = [
    Allowed(r"* HKLM\Software\Microsoft\NET Framework Setup*", ".NET Framework (package stand-in)", "+"),
    Allowed(r"* C:\windows\Microsoft.NET*", ".NET Framework (package stand-in)", "+"),
    Allowed(r"* HKLM\System\CurrentControlSet\Services\MSSQLSERVER*", "engine: its service (stand-in)", "+~"),
    Allowed(r"* HKLM\Software*\Microsoft\Microsoft SQL Server*", "engine: instance keys and TCP port", "+~"),
    Allowed(r"* %s\Microsoft\MSSQLServer*" % HKLM32, "engine: protocol and port entries", "+~"),
]
# Wine's and the test's own, not the program's.
WINE = [
    Allowed(r"* HKCU\Volatile Environment*", "Wine: the logged-on user's environment, set at each program start"),
    Allowed(r"value HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders\*",
            "Wine: one HKCU for every user name, its folder paths follow the last user's profile", "~"),
    Allowed(r"value HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders\*",
            "Wine: asked for the shell folders (the folder check), it writes them again, with the last user's "
            "profile for those it keeps there", "~"),
    Allowed(r"* HKCU\Software\Wine\*", "Wine: its own settings", "+~"),
    Allowed(r"folder C:\users\%s" % USER, "Wine: the profile of the logged-on user", "+"),
    Allowed(r"* C:\users\%s\*" % USER, "Wine: the profile of the logged-on user (WinINet's cache folders)"),
    Allowed(r"* HKCU\Console*", "Wine: the console's settings, written when a console program first starts"),
    Allowed(r"value HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\ProxyEnable",
            "Wine: WinINet's first use", "+"),
    Allowed(r"value HKLM\System\CurrentControlSet\Control\ServiceCurrent\@",
            "Wine: the service manager's counter", "~"),
    Allowed(r"* HKLM\System\CurrentControlSet\Control\Video\{*}*",
            "Wine: the display driver of a new desktop", "+"),
]
# What the removal leaves on the PC: the database folder (with its
# parents, which are not empty), the uninstaller copy, the product key's
# other values, the port rule (netsh's record, below), the prerequisites;
# what the removal's steps never touch: the files the program list puts into
# the Windows and system folders, the fonts, the extras, the network's SNV
# marker and the module's registry file (a registry file cannot be undone).
LEFT_BY_REMOVAL = UNINSTALLER + COMPATIBILITY_MARK + PREREQUISITES + WINE + [
    Allowed(r"key %s\Microsoft\Windows\CurrentVersion\Uninstall" % HKLM32,
            "the uninstall list (the removal deletes the product's entry only)", "+"),
    Allowed(r"file C:\windows\CorvaltE2EWin.dll", "program files in the Windows folder: the removal's steps cover "
            "the product folder and the module's list only", "+"),
    Allowed(r"file C:\windows\syswow64\CorvaltE2ESys.dll", "program files in the system folder: the removal's "
            "steps cover the product folder and the module's list only", "+"),
    Allowed(r"folder D:\CorvaltPOS", "the database folder's parent", "+"),
    Allowed(r"folder D:\CorvaltPOS\Sauna", "the database folder's parent", "+"),
    Allowed(r"* D:\CorvaltPOS\Sauna\Data*", "the database folder", "+"),
    Allowed(r"* %s\CorvaltPOS*" % HKLM32, "the product key's other values", "+~"),
    Allowed(r"file C:\windows\Fonts\hmfmmuex.ttc", "fonts", "+"),
    Allowed(r"value HKLM\Software*\Microsoft\Windows NT\CurrentVersion\Fonts\%s" % FONT_VALUE, "fonts", "+"),
    Allowed(r"value HKLM\System\CurrentControlSet\Services\Tcpip\Parameters\*", "extras: TCP/IP tuning", "+~"),
    Allowed(r"value HKCU\Control Panel\Desktop\FontSmoothing*", "extras: font smoothing", "+~"),
    Allowed(r"value HKU\.Default\Control Panel\Desktop\FontSmoothing*", "extras: font smoothing", "+~"),
    Allowed(r"* %s\Microsoft\Windows\CurrentVersion\Audio" % HKLM32, "module: the key of the SNV value", "+"),
    Allowed(r"value %s\Microsoft\Windows\CurrentVersion\Audio\SNV" % HKLM32, "module: the SNV value", "+"),
    Allowed(r"* HKLM\Software\CorvaltE2EVan*", "module: the KCP registry file's import", "+"),
    Allowed(r"key %s\Microsoft\Windows\CurrentVersion\SharedDLLs" % HKLM32,
            "the key of the shared-file counts (Windows keeps it; the module's counts are gone)", "+"),
]
# Changes the typical run must make (a check that it happened at all).
REQUIRED = [Allowed(p, w) for p, w in [
    (r"file D:\CorvaltPOS\Sauna\CorvaltSauna.exe", "back-office program"),
    (r"file D:\CorvaltPOS\Sauna\RudivEVI.exe", "POS program"),
    (r"file D:\CorvaltPOS\Sauna\Data\CorvaltSauna_Data.mdf", "database files"),
    (r"file D:\CorvaltPOS\Sauna\Config.ini", "configuration"),
    (r"file C:\windows\SaunaSetup.exe", "uninstaller"),
    (r"key %s\Microsoft\Windows\CurrentVersion\Uninstall\CorvaltSauna" % HKLM32, "uninstall entry"),
    (r"file C:\users\Public\Desktop\코르발트포스 사우나 POS.lnk", "shortcut"),
    (r"file C:\windows\Fonts\hmfmmuex.ttc", "font"),
    (r"file C:\windows\syswow64\CorvaltSaunaVANList.ini", "VANList.ini"),
    (r"value %s\Microsoft\Windows\CurrentVersion\Audio\SNV" % HKLM32, "SNV"),
    (r"key HKLM\System\CurrentControlSet\Services\MSSQLSERVER", "the engine's service"),
]]

ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


def database_package(folder, name):
    """The database archive as the update server holds it: the two files at
    its top level (DB2008.7z for 2008 R2 and later, DB.7z before)."""
    for file, data in DATA_FILES.items():
        (folder / file).write_bytes(data)
    subprocess.run(["7zz", "a", "-bd", name] + list(DATA_FILES), cwd=folder, check=True,
                   capture_output=True, timeout=120)
    return (folder / name).read_bytes()


class TypicalRun(WineTestCase):
    """The typical run's preparation (engine stand-in, drive D:, the served
    packages, the records) and its steps and checks; the test classes below
    run it."""
    test_timeout = 3 * TEST_TIMEOUT
    # Names of the artifacts: diffs, the log, screenshots.
    artifact_prefix = "typical-run-"

    def setUp(self):
        super().setUp()
        self.run_data = RUNS[self.prefix_windows]
        self.engine = ENGINE
        version = self.run_data["version"]
        # The engine attaches what it is told to, so the store's network code
        # step logs in to the new database and finds a store set up.
        self.engine.configure(version=sqlengine.VERSIONS[version], databases=["master"], attach=True,
                              logins={"sa": SA_PASSWORD, "vudore": DB_PASSWORD},
                              answers={STORE_QUERY: [["S" * 200]]})
        self.engine.clear_records()
        self.engine.start_tds()
        drive = self.session.drive_c()
        self.system = drive / "windows" / "syswow64"
        self.fonts = drive / "windows" / "Fonts"
        work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        self.work = work

        # Drive D: of the PC, a folder of the session.
        self.drive_d = self.session.tmp / "drive-d"
        self.drive_d.mkdir()
        link = self.session.prefix / "dosdevices" / "d:"
        link.symlink_to(self.drive_d)
        self.addCleanup(shutil.rmtree, self.drive_d, ignore_errors=True)
        self.addCleanup(link.unlink)
        self.target = self.drive_d / "CorvaltPOS" / "Sauna"

        self.track_installation("CorvaltPOS", sw.setup_exe())

        def clean_files():
            for path in [self.system / name for name in SYSTEM_ENTRIES] + [self.fonts / "hmfmmuex.ttc"]:
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                elif path.exists():
                    path.unlink()
        self.addCleanup(clean_files)
        # The module's shared-file counts, before and after: a count an
        # earlier test of this prefix left behind would make the removal
        # keep that file, rightly, and the diff could not show this run's.
        shared = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs"
        for name in SYSTEM_ENTRIES:
            value = "C:\\windows\\syswow64\\" + name
            self.session.reg("delete", shared, "/v", value, "/f", view=32, check=False)
            self.addCleanup(self.session.reg, "delete", shared, "/v", value, "/f", view=32, check=False)
        reg_deletes = [(r"HKLM\SOFTWARE\Microsoft\MSSQLServer", 32), (SQL_KEY, 32), (SQL_KEY, 64)]
        reg_deletes += [(PRODUCTS + code, 32) for code in RUNTIMES.values()]
        reg_deletes += [(r"HKLM\SOFTWARE\CorvaltE2EVan", 32), (r"HKLM\SOFTWARE\CorvaltE2EVan", 64)]
        for key, view in reg_deletes:
            self.addCleanup(self.session.reg, "delete", key, "/f", view=view, check=False)
        self.addCleanup(self.session.reg, "delete", SNV_KEY, "/v", "SNV", "/f", view=32, check=False)
        self.addCleanup(self.session.reg, "delete", FONTS_KEY, "/v", FONT_VALUE, "/f", view=32, check=False)
        self.addCleanup(self.engine.remove_service)
        # The payment module's runtimes are there already.
        for name, code in RUNTIMES.items():
            self.session.reg("add", PRODUCTS + code, "/v", "ProductName", "/d", "runtime " + name, "/f", view=32)

        # Our recording netsh and the product's updater write their records here.
        self.record_netsh()
        self.calls = work / "calls"
        self.calls.mkdir()

        self.sqlsetup_record = work / "sqlsetup.json"
        self.package_record = work / "packages.jsonl"
        standin = Path(exe_from_env("E2E_STANDIN_EXE"))
        sqlsetup = standin.with_name("sqlsetup.exe")
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())
        if version == "2014":
            for i, data in enumerate(two_volumes(sqlsetup, work), 1):
                self.serve(COMMON + VOLUME + str(i), data)
        else:
            self.serve(COMMON + "SQLEXPR_ADV_KOR.exe", sqlsetup.read_bytes())
            self.serve(COMMON + "NDP20SP2-KB958481-x64.exe", standin.with_name("mspackage.exe").read_bytes())
        self.serve(PRODUCT + self.run_data["database"], database_package(work, self.run_data["database"]))
        self.serve(COMMON + "KCP.7z", archive(work, "KCP", {
            "KcpPay.dll": b"stand-in payment library\r\n",
            "KcpSign.ocx": Path(exe_from_env("E2E_ACTIVEX_OCX")).read_bytes(),
            "kcp.reg": b'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CorvaltE2EVan]\r\n"Network"="KCP"\r\n',
        }))
        self.font = NANUM.read_bytes()
        self.serve(COMMON + "hmfmmuex.ttc", self.font)

    # ------------------------------------------------------------ helpers

    def env(self, **more):
        """The environment of the programs the engineer starts: logged on as
        Administrator, the stand-in engine reachable, the settings."""
        return dict(self.engine.program_env(), USER=USER, LOGNAME=USER,
                    CORVALT_SA_PASSWORD=SA_PASSWORD, CORVALT_DB_PASSWORD=DB_PASSWORD,
                    CORVALT_E2E_CALLS_DIR=windows_path(self.calls),
                    WINEDLLOVERRIDES=self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n", **more)

    def artifact(self, name):
        return self.session.artifacts / (self.artifact_prefix + name)

    def shot(self, stage, hwnd=None):
        self.session.screenshot(self.artifact_prefix + stage, hwnd=hwnd)

    def press(self, box, button):
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", button, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"], timeout=self.wait_timeout), "box stays open")

    def netsh_commands(self):
        path = self.calls / "netsh.calls.jsonl"
        if not path.exists():
            return []
        return [json.loads(line)["commandLine"].split(" ", 1)[1] for line in
                path.read_text(encoding="utf-8").splitlines()]

    def log_on(self):
        """The engineer logs on: Wine makes the user's profile at the first
        program started as that user, before the first snapshot."""
        subprocess.run([harness.WINE64, "cmd", "/c", "exit"], env=dict(self.session.env("ko"), USER=USER,
                                                                       LOGNAME=USER),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60, check=True)

    def check_diff(self, before, after, allowed, name, required=()):
        changes = snapshot.diff(before, after)
        path = snapshot.write_report(self.artifact(name + ".txt"), changes, allowed,
                                     title="%s, Windows %s: %s -> %s"
                                     % (name, self.prefix_windows, before.label, after.label))
        bad = snapshot.unmatched(changes, allowed)
        self.assertEqual([c.text() for c in bad], [], "changes no part names (see %s)" % path)
        missing = snapshot.unused(changes, required)
        self.assertEqual([a.pattern for a in missing], [], "expected changes not seen (see %s)" % path)
        return path

    # ---------------------------------------------------------------- run

    def install(self, setup=None, **more_env):
        """Through the window, started from `setup` (the build under test
        by default) with `more_env` added to the engineer's environment."""
        run = self.run_data
        tool = windows_path(self.engine.exe)
        register = "\n".join([
            '"%s" install MSSQLSERVER "SQL Server (MSSQLSERVER)"' % tool,
            '"%s" instance %s %d %s' % (tool, run["instance"], self.engine.port,
                                         {"12": "12.0.6024.0", ".1": "9.00.5000.00"}[run["instance"]]),
            '"%s" start MSSQLSERVER' % tool])
        env = self.env(CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.sqlsetup_record),
                       CORVALT_E2E_SQLSETUP_THEN=register,
                       CORVALT_E2E_PACKAGE_RECORD=windows_path(self.package_record), **more_env)
        program = self.start(setup or sw.setup_exe(), env=env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.tick(sw.VAN)
        window.select_van(KCP)
        window.tick(sw.ENGINE)
        window.select_engine(run["engine"])
        window.wait_for({"boxes": {sw.BACK_OFFICE: 1, sw.POS: 1, sw.VAN: 1, sw.ENGINE: 1, sw.DATABASE: 1}})
        window.set_folder(TARGET)
        self.shot("1-choices", window.hwnd)
        window.press(sw.SETUP_BUTTON)
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.shot("2-licence", licence)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        # The restart warning (engines that may need PowerShell) and the
        # pending-restart question may come before the completion message.
        while True:
            box = self.wait_msgbox(program, timeout=150)
            text = normalise_breaks(box["text"])
            if text == RESTART_WARNING % run["engine"]:
                self.press(box, IDOK)
            elif text.startswith(REBOOT_PENDING):
                self.press(box, IDNO)
            else:
                break
        self.shot("3-done", box["hwnd"])
        self.assertEqual(text, DONE_TEXT, "log:\n" + self.log_text())
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)

    def log_bytes(self):
        logs = sorted((self.target / "Log").glob("Setup_*.log"))
        self.assertEqual(len(logs), 1, "one log of the day: %s" % logs)
        return logs[0].read_bytes()

    def log_text(self):
        try:
            return self.log_bytes().decode("cp949", errors="replace")
        except AssertionError:
            return ""

    def check_log(self):
        data = self.log_bytes()
        self.artifact("setup.log").write_bytes(data)
        lines = data.split(b"\r\n")
        for number, line in enumerate(lines, 1):
            try:
                line.decode("cp949")
            except UnicodeDecodeError as e:
                self.fail("log line %d is not code page 949: %r (%s)" % (number, line, e))
        log = data.decode("cp949")
        for secret in (SA_PASSWORD, DB_PASSWORD):
            self.assertNotIn(secret.encode("cp949"), data, "a password in the log")
        # Every step that writes under its own tag did so, in the chain's
        # order; the store's network code step, which logs nothing when it
        # succeeds, is seen in the stand-in engine's record, between the
        # configuration and the completion message.
        stamped = [(datetime.strptime(m.group(1), "%Y-%m-%d_%H:%M:%S.%f").timestamp(), m.group(2)) for m in
                   re.finditer(r"^(?:Msg|Err) (\S+) <(\w+)", log, re.M)]
        first = {}
        for at, tag in stamped:
            first.setdefault(tag, at)
        self.assertEqual([step for step in LOGGED_STEPS if step in first], list(LOGGED_STEPS), log)
        self.assertEqual(sorted(LOGGED_STEPS, key=first.get), list(LOGGED_STEPS), log)
        done_at = [at for at, tag in stamped if tag == "SetupButtonClick"][-1]
        batches = [(r["time"], r["sql"]) for r in self.engine.records() if r["event"] == "batch"]
        sent = [sql for _, sql in batches]
        attach = ("exec sp_attach_db 'CorvaltSauna', '%sData\\CorvaltSauna_Data.mdf', "
                  "'%sData\\CorvaltSauna_Log.ldf'" % (TARGET, TARGET))
        self.assertIn(attach, sent)
        self.assertIn(UPDATE % "6", sent)  # KCP
        windows_of = {attach: ("InstallDBFile", first["InstallProgram"]),
                      STORE_QUERY: ("InstallConfig", done_at), UPDATE % "6": ("InstallConfig", done_at)}
        for sql, (step, end) in windows_of.items():
            at = batches[sent.index(sql)][0]
            # The log's stamps are whole milliseconds, cut off: the step that
            # ends the window began before its stamp's next millisecond.
            self.assertTrue(first[step] <= at < end + 0.001, "%s at %s, not in %s's time (%s to %s)\n%s"
                            % (sql, at, step, first[step], end, log))
        self.assertLess(sent.index(STORE_QUERY), sent.index(UPDATE % "6"))
        for secret in (SA_PASSWORD, DB_PASSWORD):
            self.assertFalse([sql for sql in sent if secret in sql and "password" not in sql.lower()],
                             "a password outside a login statement")

    def check_engine(self):
        run = self.run_data
        ran = [json.loads(line)["package"] for line in self.package_record.read_text(encoding="utf-8").splitlines()]
        self.assertEqual(ran, run["packages"])
        started = json.loads(self.sqlsetup_record.read_text(encoding="utf-8"))
        if run["version"] == "2014":
            self.assertIn("/SAPWD=%s " % SA_PASSWORD, started["commandLine"])
            self.assertIn('/SQLSYSADMINACCOUNTS="%s\\%s" ' % (sqlengine.computer_name(), USER),
                          started["commandLine"])
        else:
            self.assertTrue(started["commandLine"].endswith(" " + ENGINE_2005_PARAMETERS % (SA_PASSWORD, USER)),
                            started["commandLine"])
            # Fetched into the private working folder and run there, never
            # from the product folder.
            self.assertRegex(started["program"].lower(),
                             r"^c:\\.*\\corvaltpos setup[^\\]*\\7zipsfx\.\d{3}\\sql2005\\sqlexpr_adv_kor\.exe$")
        self.assertEqual(self.engine.service_state(), SERVICE_RUNNING)

    def check_shortcuts(self):
        """Each program's shortcut starts its program: the link is read
        through the shell's link object and its target started with its
        arguments in its working folder, as the shell's default verb does
        (ShellExecuteEx "open", through start.exe; Wine's shell cannot open a
        .lnk with a Hangul name itself: "failed to get data object"). The
        program (stand-in) records its command line."""
        for name, exe in PROGRAMS:
            for folder in (DESKTOP, GROUP):
                lnk = folder + name + ".lnk"
                link = json.loads(self.session.driver("shortcut", lnk, lang="ko").stdout)
                self.assertEqual(link["target"].lower(), (TARGET + exe).lower(), lnk)
                self.assertEqual(link["workingFolder"].lower(), TARGET.rstrip("\\").lower(), lnk)
                record = self.calls / (Path(exe).stem + ".calls.jsonl")
                before = len(record.read_text(encoding="utf-8").splitlines()) if record.exists() else 0
                command = [harness.WINE64, "start", "/d", link["workingFolder"], link["target"]]
                if link["arguments"]:
                    command.append(link["arguments"])
                done = subprocess.run(command, env=dict(self.session.env("ko"), **self.env()),
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                deadline = time.monotonic() + self.wait_timeout
                while time.monotonic() < deadline and (
                        not record.exists() or len(record.read_text(encoding="utf-8").splitlines()) <= before):
                    time.sleep(0.1)
                self.assertTrue(record.exists(), "%s did not start %s: %r" % (lnk, exe, done))
                calls = record.read_text(encoding="utf-8").splitlines()
                self.assertEqual(len(calls), before + 1, lnk)
                started = json.loads(calls[-1])["commandLine"]
                expected = '"%s"' % link["target"] + (" " + link["arguments"] if link["arguments"] else "")
                self.assertEqual(started.rstrip(), expected, lnk)

    def remove(self):
        starter = self.start(self.session.uidriver, ["uninstall-entry", "CorvaltSauna"], name="typical-run-programs-list",
                             env=self.env())
        box = self.wait_msgbox(starter)
        self.assertEqual(normalise_breaks(box["text"]), QUESTION)
        self.shot("4-remove-question", box["hwnd"])
        self.press(box, IDYES)
        box = self.wait_msgbox(starter, timeout=60)
        self.shot("5-removed", box["hwnd"])
        self.assertEqual(normalise_breaks(box["text"]), REMOVED)
        self.press(box, IDOK)
        self.assertEqual(self.assert_exits(starter), 0)
        started = [json.loads(line) for line in starter.log().splitlines() if line.startswith("{")][-1]
        self.assertEqual(started["commandLine"].lower(),
                         ('c:\\windows\\saunasetup.exe /uninstall "%s" sauna' % TARGET).lower())

    def check_firewall(self, installed, removed):
        run = self.run_data
        # The start-up inventory found no engine: the port is the default,
        # and the setup writes it over the one the engine's setup wrote.
        port = 4171
        if self.prefix_windows == "winxp":
            added = ['firewall add portopening TCP %d "%s"' % (port, run["engine"])]
            added += ['firewall add allowedprogram "%s%s" "%s" ENABLE' % (TARGET, exe, name) for name, exe in PROGRAMS]
            deleted = ['firewall delete allowedprogram "%s%s" ' % (TARGET, exe) for _, exe in PROGRAMS]
        else:
            added = ['advfirewall firewall add rule name="%s" dir=%s action=allow protocol=TCP localport=%d'
                     % (run["engine"], d, port) for d in ("in", "out")]
            for name, exe in PROGRAMS:
                added += ['advfirewall firewall add rule name="%s" dir=%s action=allow program="%s%s" enable=yes'
                          % (name, d, TARGET, exe) for d in ("in", "out")]
            deleted = []
            for name, exe in PROGRAMS:
                deleted += ['advfirewall firewall delete rule name="%s"  program="%s%s"' % (name, TARGET, exe)] * 2
        self.assertEqual(installed, added)
        # The removal leaves the engine's port rule.
        self.assertEqual(removed, deleted)


@windows("win7", "win10", "winxp")
@unittest.skipUnless(NANUM.is_file(), "fonts-nanum not installed")
class TypicalRunTest(TypicalRun):

    def test_typical_run_and_removal(self):
        self.log_on()
        bare = snapshot.take(self.session, "bare prefix")
        self.install()
        installed = snapshot.take(self.session, "installed")
        self.check_diff(bare, installed, INSTALLED + PREREQUISITES + WINE, "install", REQUIRED)
        for report in (self.artifact("install.txt"),):
            text = report.read_text(encoding="utf-8")
            for secret in (SA_PASSWORD, DB_PASSWORD):
                self.assertNotIn(secret, text, "a password in the registry or a file name")
        self.check_log()
        self.check_engine()
        install_rules = self.netsh_commands()
        (self.calls / "netsh.calls.jsonl").unlink()
        self.check_shortcuts()
        self.remove()
        removed = snapshot.take(self.session, "removed")
        self.check_diff(bare, removed, LEFT_BY_REMOVAL, "removal",
                        [Allowed(r"file D:\CorvaltPOS\Sauna\Data\CorvaltSauna_Data.mdf", "database folder")])
        self.check_firewall(install_rules, self.netsh_commands())



@windows("win7")
@unittest.skipUnless(NANUM.is_file(), "fonts-nanum not installed")
class MediumTypicalRunTest(TypicalRun):
    """The typical run at a store with no server: a medium made at the
    office from the update server (/layout, as an unattended command), the
    server then out of reach, and the same choices through the window of the
    setup started from the medium. Its PC diff is held to the online run's
    lists (INSTALLED, PREREQUISITES, WINE, and REQUIRED), and what differs
    from the online run's diff is named in from_medium().

    Measured against the online run's diff on Windows 7, the changes are
    the same but for the compatibility mark, which names the program on the
    medium, and the serials of the lists (the medium's, from the time it was
    made); WinINet's first use (ProxyEnable), which the online run shows,
    comes here with the layout, in the same prefix. The working folder, where the medium's lists and packages are
    copied, is C:\\ProgramData\\CorvaltPOS Setup\\..., inside the snapshot: like the
    online run's (which keeps the server's lists there), it is gone at the
    end, and no list allows anything of it to stay."""
    artifact_prefix = "medium-run-"

    def from_medium(self, setup):
        """The medium run's own changes, each one it must make: they narrow
        entries of the online lists to what the medium brings."""
        return [
            Allowed(r"value HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers\%s"
                    % windows_path(setup), "running programs: the compatibility mark names the setup program "
                    "started from the medium", "+"),
            Allowed(r"value %s\CorvaltPOS\CorvaltSauna\Lists\/FTP/Update/Sauna/Setup/" % HKLM32,
                    "the serial of the medium's product list, accepted with no server as the server's would be",
                    "+"),
            Allowed(r"value %s\CorvaltPOS\CorvaltSauna\Lists\/FTP/Update/Common/Setup/" % HKLM32,
                    "the serial of the medium's common list, accepted with no server as the server's would be",
                    "+"),
        ]

    def make_medium(self):
        """The medium in the session's temporary folder (on Z:, outside the
        snapshot); the setup program in it. The office is another PC: what
        the layout left in this prefix (the product key with the serials of
        the lists it accepted) goes, and it runs as the prefix's own user,
        so the engineer's profile is first made at the store."""
        medium = self.work / "medium"
        log = self.work / "layout.log"
        command = '"%s" /silent "/layout=%s" /log=%s' % (windows_path(sw.setup_exe()), windows_path(medium),
                                                 windows_path(log))
        starter = self.start(self.session.uidriver, ["run-wait", command], name="layout")
        self.assertEqual(self.assert_exits(starter, timeout=150), 0, starter.log())
        code = [json.loads(line) for line in starter.log().splitlines() if line.startswith('{"exitCode"')][-1]
        self.assertEqual(code["exitCode"], 0, log.read_bytes().decode("cp949", errors="replace"))
        self.session.reg("delete", VENDOR_KEY, "/f", view=32, check=False)
        return medium / Path(sw.setup_exe()).name

    def test_typical_run_from_a_medium_with_no_server(self):
        setup = self.make_medium()
        self.log_on()
        bare = snapshot.take(self.session, "bare prefix")
        asked = len(self.session.server_requests())
        started = time.monotonic()
        self.install(setup, CORVALT_UPDATE_SERVER_HOST="127.0.0.1:%d" % harness.free_port())
        seconds = time.monotonic() - started
        installed = snapshot.take(self.session, "installed")
        self.check_diff(bare, installed, INSTALLED + PREREQUISITES + WINE, "install",
                        REQUIRED + self.from_medium(setup))
        self.assertEqual(len(self.session.server_requests()), asked, "the update server was asked")
        log = self.log_text()
        # Every package came from the medium, once, checked by its kept list.
        copied = re.findall(r"> (\S+) 설치 매체에서 복사 중\.\.\.", log)
        for name in self.run_data["packages"] + ["7za.exe", VOLUME + "1", VOLUME + "2", self.run_data["database"],
                                                 "KCP.7z", "hmfmmuex.ttc", "CorvaltSauna.exe", "RudivEVI.exe"]:
            self.assertEqual(copied.count(name), 1, "%s copied from the medium %d times\n%s"
                             % (name, copied.count(name), log))
        self.assertIn("서버 없이 서명된 목록으로 확인된 파일을 씁니다", log)
        self.assertNotIn("다운로드 중...", log)
        self.check_log()
        self.check_engine()
        self.artifact("time.txt").write_text("the run through the window from the medium, from its start to "
                                             "the completion message pressed: %.1f s\n" % seconds)


if __name__ == "__main__":
    unittest.main()
