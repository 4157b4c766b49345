"""The unattended run on Windows 10: the typical choices (both programs,
KCP, the 2014 engine, the database files, D:\\CorvaltPOS\\Sauna\\ on a second
drive) from an answer file in code page 949, started with
/silent /answers= /log= as a script starts it; no window and no box: the
program ends by itself with exit code 0, and every change to the prefix (a
snapshot of the registry and of drives C: and D: before and after, the
readable diff kept as an artifact) is one the typical run makes. A failing
engine ends with 1603, and the log names the cause.

The module has its own engine stand-in and preparation; the product's
changes are also held to the list of the run through the window
(test_typical_run's INSTALLED, PREREQUISITES and WINE)."""

import json
import re
import shutil
import tempfile
import time
import unittest
from pathlib import Path

import harness
import snapshot
import sqlengine
from e2ecase import MSGBOX_CLASS, VENDOR_KEY, WineTestCase, exe_from_env
from harness import windows_path
from snapshot import Allowed
from test_engine_and_database import PRODUCT, SQL_KEY, database_package
from test_payment import IMPORTED_KEY, PRODUCTS, RUNTIMES, SNV_KEY, STORE_QUERY, SYSTEM_ENTRIES, archive
from test_prereq import FONT_VALUE, FONTS_KEY, NANUM
from test_sql_server import COMMON, SA_PASSWORD, VOLUME, sevenza_exe, two_volumes
import test_typical_run as _interactive

# The run through the window's list of allowed changes.
INTERACTIVE = _interactive.INSTALLED + _interactive.PREREQUISITES + _interactive.WINE

TARGET = "D:\\CorvaltPOS\\Sauna\\"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
SERVICE_RUNNING = 4
ANSWERS = (
    "; the typical store\r\n"
    "[Setup]\r\n"
    "BackOffice=yes\r\n"
    "POS=yes\r\n"
    "Network=KCP\r\n"
    "Engine=Microsoft SQL Server 2014 (SP3) Express\r\n"
    "DatabaseFiles=yes\r\n"
    "LicenseAgreed=yes\r\n"
    "Folder=%s\r\n"
    "AgencyName=한빛 대리점\r\n"
    "AgencyPhone=02-555-0100\r\n")
EXIT_DONE, EXIT_FAILED = 0, 1603
# How long the whole unattended chain may take (the typical run: about 50 s).
RUN_TIMEOUT = 150

# Every change the typical run makes to the prefix, each with the part of
# the product that makes it (the run through the window makes the same).
PRODUCT_CHANGES = [
    Allowed(r"* D:\CorvaltPOS*", "the target folder: programs (folder codes APP, DLL, POP, Download), "
            "Config.ini, Data (the database files), Log, the module's files, the updater's record"),
    Allowed(r"* C:\ProgramData\Microsoft\Windows\Start Menu\Programs\코르발트포스*",
            "the shortcut group of all users: both programs and the removal", "+"),
    Allowed(r"file C:\users\Public\Desktop\코르발트포스 사우나 *.lnk", "the desktop shortcuts of all users", "+"),
    Allowed(r"file C:\windows\CorvaltE2EWin.dll", "a program file with the folder code WIN", "+"),
    Allowed(r"file C:\windows\syswow64\CorvaltE2ESys.dll", "a program file with the folder code SYS", "+"),
    Allowed(r"file C:\windows\SaunaSetup.exe", "the uninstaller copy in the Windows folder", "+"),
    Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall*",
            "the uninstall entry", "+"),
    Allowed(r"* HKLM\Software\Wow6432Node\CorvaltPOS*", "the product key: Path, SaunaPath, the record of what the "
            "run made, the highest serial of each folder's list seen (a serial seen by an earlier test changes)",
            "+~"),
    Allowed(r"file C:\windows\Fonts\hmfmmuex.ttc", "the Korean font collection", "+"),
    Allowed(r"value HKLM\Software\*Microsoft\Windows NT\CurrentVersion\Fonts\휴먼모음T & 휴먼엑스포 (TrueType)",
            "the font collection's value", "+"),
    Allowed(r"value HKCU\Control Panel\Desktop\FontSmoothing*", "ClearType for the current user"),
    Allowed(r"value HKU\.DEFAULT\Control Panel\Desktop\FontSmoothing*", "ClearType for the default profile"),
    Allowed(r"value HKLM\System\CurrentControlSet\Services\Tcpip\Parameters\*", "the four TCP/IP values"),
    Allowed(r"* C:\windows\Microsoft.NET*", ".NET Framework 3.5 (its package's stand-in)", "+"),
    Allowed(r"* HKLM\Software\Microsoft\NET Framework Setup*", ".NET Framework 3.5's version key "
            "(its package's stand-in)", "+"),
    Allowed(r"* HKLM\Software\*Microsoft\Microsoft SQL Server*", "the engine: its instance (setup stand-in) "
            "and TCP port keys", "+"),
    Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\MSSQLServer*", "the engine's client TCP port keys", "+"),
    Allowed(r"* HKLM\System\CurrentControlSet\Services\MSSQLSERVER*", "the engine's service", "+"),
    Allowed(r"file C:\windows\syswow64\CorvaltSaunaVANList.ini", "the module list (VANList.ini)", "+"),
    Allowed(r"file C:\windows\syswow64\kcp*", "the KCP module's files in the system folder", "+"),
    Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\SharedDLLs*",
            "the shared-file counts of the module's files in the system folder", "+~"),
    Allowed(r"* HKLM\Software\Classes\CLSID\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}*",
            "the module's control, registered", "+"),
    Allowed(r"* HKLM\Software\CorvaltE2EVan*", "the module's .reg file, imported", "+"),
    Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Audio*",
            "the \"SNV\" value (-1: not dedicated to one network)", "+"),
]
# Wine's own, not the program's.
WINE_ITSELF = [
    Allowed(r"value HK*\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders\*",
            "Wine itself: asked for the shell folders (the folder check), it writes them again with the profile of "
            "the user it runs as (one HKCU for every user name)", "~"),
    Allowed(r"* HKLM\System\CurrentControlSet\Control\Video\*", "Wine itself: the display driver's key", "+"),
    Allowed(r"value HKLM\System\CurrentControlSet\Control\ServiceCurrent\@",
            "Wine itself: the service manager's counter (the engine's service started)", "~"),
    # Wine's own first use of a part, when this test is the first of the
    # prefix to use it (in the whole suite earlier tests already did).
    Allowed(r"* HKCU\Console*", "Wine itself: console defaults, at the first console program", "+"),
    Allowed(r"file C:\users\*\INetCookies\index.dat", "Wine itself: WinINet's cookie index", "+"),
    Allowed(r"value HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\*",
            "Wine itself: WinINet's settings", "+"),
    Allowed(r"value HKLM\Software\*Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink\*",
            "Wine itself: its font links, put back to its defaults (no step of the setup writes them)", "~"),
]
ALLOWED = PRODUCT_CHANGES + WINE_ITSELF


ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


@unittest.skipUnless(NANUM.is_file(), "fonts-nanum not installed")
class UnattendedRunTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.engine = ENGINE
        # The engine attaches what it is told to, so the store's network code
        # step logs in to the new database and finds a store set up.
        self.engine.configure(databases=["master"], attach=True, answers={STORE_QUERY: [["S" * 200]]})
        self.engine.clear_records()
        self.engine.start_tds()
        drive = self.session.drive_c()
        work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        # Drive D: of the PC, a folder of the session (a fixed drive: the
        # window proposes D:\CorvaltPOS\Sauna\ there).
        drive_d = work / "drive-d"
        drive_d.mkdir()
        link = self.session.prefix / "dosdevices" / "d:"
        link.symlink_to(drive_d)
        self.addCleanup(link.unlink)
        self.target = drive_d / "CorvaltPOS" / "Sauna"
        self.track_installation("CorvaltPOS", exe_from_env("E2E_SETUP_EXE"))
        system, fonts = drive / "windows" / "syswow64", drive / "windows" / "Fonts"

        def clean_files():
            for path in [system / name for name in SYSTEM_ENTRIES] + [fonts / "hmfmmuex.ttc"]:
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                elif path.exists():
                    path.unlink()
        self.addCleanup(clean_files)
        # The module installer counts its files as shared files; the counts go with them.
        for name in SYSTEM_ENTRIES:
            self.addCleanup(self.session.reg, "delete",
                            r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs",
                            "/v", "C:\\windows\\syswow64\\" + name, "/f", view=32, check=False)
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(exe_from_env("E2E_SETUP_EXE")).name
        # Windows 10.
        self.session.reg("add", key, "/v", "Version", "/d", "win10", "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)
        reg_deletes = [(r"HKLM\SOFTWARE\Microsoft\MSSQLServer", 32), (SQL_KEY, 32), (SQL_KEY, 64)]
        reg_deletes += [(PRODUCTS + code, 32) for code in RUNTIMES.values()]
        reg_deletes += [(IMPORTED_KEY, 32), (IMPORTED_KEY, 64)]
        for key, view in reg_deletes:
            self.addCleanup(self.session.reg, "delete", key, "/f", view=view, check=False)
        self.addCleanup(self.session.reg, "delete", SNV_KEY, "/v", "SNV", "/f", view=32, check=False)
        self.addCleanup(self.session.reg, "delete", FONTS_KEY, "/v", FONT_VALUE, "/f", view=32, check=False)
        self.addCleanup(self.engine.unregister_instance, "12")
        self.addCleanup(self.engine.remove_service)
        # The payment module's runtimes are there already.
        for name, code in RUNTIMES.items():
            self.session.reg("add", PRODUCTS + code, "/v", "ProductName", "/d", "runtime " + name, "/f", view=32)

        self.work = work
        self.sqlsetup_record = work / "sqlsetup.json"
        self.package_record = work / "packages.jsonl"
        standin = Path(exe_from_env("E2E_STANDIN_EXE"))
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())
        for i, data in enumerate(two_volumes(standin.with_name("sqlsetup.exe"), work), 1):
            self.serve(COMMON + VOLUME + str(i), data)
        self.serve(PRODUCT + "DB2008.7z", database_package(work))
        self.serve(COMMON + "KCP.7z", archive(work, "KCP", {
            "KcpPay.dll": b"stand-in payment library\r\n",
            "KcpSign.ocx": Path(exe_from_env("E2E_ACTIVEX_OCX")).read_bytes(),
            "kcp.reg": b'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CorvaltE2EVan]\r\n"Network"="KCP"\r\n',
        }))
        self.serve(COMMON + "hmfmmuex.ttc", NANUM.read_bytes())

    def log(self):
        logs = sorted((self.target / "Log").glob("Setup_*.log"))
        return logs[-1].read_bytes().decode("cp949") if logs else ""

    def run_silent(self, answers, env, exe=None):
        answer_file = self.work / "store.ini"
        answer_file.write_bytes(answers.encode("cp949"))
        log_file = self.work / "unattended.log"
        # Started with exactly this command line, as a script or the run-once
        # value starts it; the driver reports the whole Windows exit code.
        command_line = '"%s" /silent /answers="%s" /log=%s' % (
            windows_path(exe or exe_from_env("E2E_SETUP_EXE")), windows_path(answer_file), windows_path(log_file))
        return self.run_command(command_line, env, log_file)

    def run_command(self, command_line, env, log_file):
        starter = self.start(self.session.uidriver, ["run-wait", command_line], name="unattended", env=env)
        # No box waits for anybody: the program ends by itself.
        self.assertEqual(self.assert_exits(starter, timeout=RUN_TIMEOUT), 0, starter.log())
        code = [json.loads(line) for line in starter.log().splitlines() if line.startswith('{"exitCode"')][-1]
        copy = log_file.read_bytes().decode("cp949") if log_file.exists() else ""
        return code["exitCode"], copy

    def env(self, **more):
        tool = windows_path(self.engine.exe)
        register = "\n".join([
            '"%s" install MSSQLSERVER "SQL Server (MSSQLSERVER)"' % tool,
            '"%s" instance 12 %d 12.0.6024.0' % (tool, self.engine.port),
            '"%s" start MSSQLSERVER' % tool])
        env = dict(self.engine.program_env(), CORVALT_SA_PASSWORD=SA_PASSWORD,
                   CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.sqlsetup_record),
                   CORVALT_E2E_SQLSETUP_THEN=register,
                   CORVALT_E2E_PACKAGE_RECORD=windows_path(self.package_record))
        env.update(more)
        return env

    def test_typical_choices_silent_exit_0_same_changes(self):
        before = snapshot.take(self.session, "before")
        code, copy = self.run_silent(ANSWERS % TARGET, self.env())
        after = snapshot.take(self.session, "after")
        day = self.log()
        self.assertEqual(code, EXIT_DONE, copy)
        self.assertIn(DONE_TEXT, day)
        self.assertIn("종료 코드 0", copy)
        # The /log file holds the day's log line for line; no password anywhere.
        for line in day.splitlines():
            self.assertIn(line, copy)
        self.assertNotIn(SA_PASSWORD, copy)
        # The answer file's choices went through the window's fields.
        config = (self.target / "Config.ini").read_bytes().decode("cp949")
        self.assertIn("설치대리점=02-555-0100|한빛 대리점", config)
        self.assertEqual(self.engine.service_state(), SERVICE_RUNNING)
        self.check_changes(before, after, "unattended-typical-run")

    def check_changes(self, before, after, name):
        """Every change is one the typical run makes, and one the run through
        the window's list allows as well."""
        changes = snapshot.diff(before, after)
        report = snapshot.write_report(self.session.artifacts / (name + ".diff.txt"), changes,
                                       ALLOWED, title=name + ", Windows 10")
        self.assertEqual([c.text() for c in snapshot.unmatched(changes, ALLOWED)], [], "see %s" % report)
        # The run through the window allows every change of the product this run made.
        product = [c for c in changes if not any(a.matches(c) for a in WINE_ITSELF)]
        self.assertEqual([c.text() for c in snapshot.unmatched(product, INTERACTIVE)], [],
                         "not in the window's run's list (see %s)" % report)

    def test_a_medium_made_at_the_office_installs_the_store_with_no_server(self):
        # At the office: the medium from the update server.
        medium = self.work / "medium 12"
        layout_log = self.work / "layout.log"
        started = time.monotonic()
        code, made = self.run_command('"%s" /silent "/layout=%s" /log=%s' % (
            windows_path(exe_from_env("E2E_SETUP_EXE")), windows_path(medium), windows_path(layout_log)),
            self.env(), layout_log)
        seconds = time.monotonic() - started
        self.assertEqual(code, EXIT_DONE, made)
        setup = medium / Path(exe_from_env("E2E_SETUP_EXE")).name
        self.assertTrue(setup.is_file())
        for folder in ("Sauna", "Common"):
            lists = medium / "lists" / "FTP" / "Update" / folder / "Setup"
            self.assertTrue((lists / "SHA256SUMS").is_file(), folder)
            self.assertTrue((lists / "SHA256SUMS.sig").is_file(), folder)
        size = sum(f.stat().st_size for f in medium.rglob("*") if f.is_file())
        (self.session.artifacts / "medium.txt").write_text(
            "medium: %d files, %d bytes, made in %.1f s\n" % (
                sum(1 for f in medium.rglob("*") if f.is_file()), size, seconds))
        # Made again: nothing is fetched.
        code, again = self.run_command('"%s" /silent "/layout=%s" /log=%s' % (
            windows_path(exe_from_env("E2E_SETUP_EXE")), windows_path(medium), windows_path(layout_log)),
            self.env(), layout_log)
        self.assertEqual(code, EXIT_DONE, again)
        self.assertNotIn("다운로드 중", again[len(made):])

        # At the store: no server at all; the setup started from the medium.
        # The office is another PC: what the layout left here goes first.
        self.session.reg("delete", VENDOR_KEY, "/f", view=32, check=False)
        before = snapshot.take(self.session, "before")
        dead = "127.0.0.1:%d" % harness.free_port()
        code, copy = self.run_silent(ANSWERS % TARGET, self.env(CORVALT_UPDATE_SERVER_HOST=dead), exe=setup)
        after = snapshot.take(self.session, "after")
        self.assertEqual(code, EXIT_DONE, copy)
        # The same changes as the typical run's online.
        self.check_changes(before, after, "unattended-medium-run")
        self.assertIn(DONE_TEXT, self.log())
        self.assertIn("서버 없이 서명된 목록으로 확인된 파일을 씁니다", copy)
        config = (self.target / "Config.ini").read_bytes().decode("cp949")
        self.assertIn("설치대리점=02-555-0100|한빛 대리점", config)
        self.assertEqual(self.engine.service_state(), SERVICE_RUNNING)

    def test_a_medium_made_in_the_window_holds_the_stores_choices_for_its_windows(self):
        # The store's answer file and Windows: the window shows each file's
        # place, a box the summary; only what that run fetches there is in it.
        answers = self.work / "store.ini"
        answers.write_bytes((ANSWERS % TARGET).encode("cp949"))
        medium = self.work / "medium"
        program = self.start(exe_from_env("E2E_SETUP_EXE"), [
            "/layout=%s" % windows_path(medium), "/answers=%s" % windows_path(answers), "/windows=10-x64"],
            env=self.env())
        box = self.wait_msgbox(program, timeout=RUN_TIMEOUT)
        # The window stands behind the box.
        self.assertTrue(self.session.windows(pid=box["pid"], not_cls=MSGBOX_CLASS), self.describe_screen())
        log = (medium / "layout.log").read_bytes().decode("cp949")
        self.assertIn("개, 완성", box["text"], log)
        self.assertRegex(box["text"], r"설치 매체 .*: 파일 (\d+)/\1개, 완성, [0-9.]+ MB")
        total = int(re.search(r"파일 (\d+)/", box["text"]).group(1))
        self.assertIn("설치 매체 파일 %d/%d: " % (total, total), log)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", 1, "--timeout", 5)
        self.assertEqual(self.assert_exits(program), EXIT_DONE)
        for name in (Path(exe_from_env("E2E_SETUP_EXE")).name, "7za.exe", VOLUME + "1", VOLUME + "2",
                     "DB2008.7z", "KCP.7z", "dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe", "hmfmmuex.ttc"):
            self.assertTrue((medium / name).is_file(), name)
        # The server's packages for other Windows and other choices stay there.
        for name in ("NetFx20SP2_x64.exe", "WindowsServer2003-KB942288-v4-x64.exe",
                     "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe"):
            self.assertFalse((medium / name).exists(), name)

    def test_failing_engine_exit_1603_log_names_the_cause(self):
        summary_dir = self.session.drive_c() / "Program Files" / "Microsoft SQL Server" / "120"
        self.addCleanup(shutil.rmtree, summary_dir, ignore_errors=True)
        summary = self.session.tmp / "summary-unattended.txt"
        self.addCleanup(lambda: summary.exists() and summary.unlink())
        summary.write_bytes(
            ("Overall summary:\r\n  Final result:                  실패\r\n"
             "  Exit message:                  SQL Server 서비스를 시작하지 못했습니다.\r\n").encode("utf-8"))
        answers = (ANSWERS % TARGET).replace("BackOffice=yes", "BackOffice=no").replace(
            "POS=yes", "POS=no").replace("Network=KCP", "Network=none").replace("DatabaseFiles=yes", "DatabaseFiles=no")
        code, copy = self.run_silent(answers, self.env(CORVALT_E2E_SQLSETUP_THEN=None,
                                                       CORVALT_E2E_SQLSETUP_SUMMARY="120|" + windows_path(summary)))
        self.assertEqual(code, EXIT_FAILED, copy)
        self.assertIn("Microsoft SQL Server 2014 (SP3) Express을(를) 설치하지 못했습니다.", copy)
        self.assertIn("SQL Server 서비스를 시작하지 못했습니다.", copy)
        self.assertIn("종료 코드 1603", copy)
        self.assertNotIn(DONE_TEXT, copy)


if __name__ == "__main__":
    unittest.main()
