"""The unattended run on Windows 10: the typical choices from an answer file
(code page 949) with /silent /answers= /log=, no window and no box; the
program ends by itself with exit code 0, and the prefix changes exactly as
the typical run through the window changes it (a snapshot of the registry and
the files before and after, the readable diff kept as an artifact). A failing
engine ends with 1603, and the log names the cause.

The module shares the typical run's preparation (test_typical_run's setUp:
the packages on the server, the stand-in engine, the clean-up) and its
engine stand-in for the module."""

import json
import shutil
import unittest

import harness
import snapshot
import test_typical_run as typical
from harness import windows_path
from test_sql_server import SA_PASSWORD

DONE_TEXT = typical.DONE_TEXT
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

# Every change the typical run makes to the prefix, each with the reason it
# may happen. The same list serves the run through the window: a test of
# that run that takes its own snapshot can check its diff against it, and
# the two diffs must then be the same (see `same_as_interactive`).
ALLOWED = [
    snapshot.Allowed(r"* C:\CorvaltPOS*", "the target folder: programs (folder codes APP, DLL, POP, Download), "
                     "Config.ini, Data (the database files), Log, the module's files, the updater's record"),
    snapshot.Allowed(r"* C:\Program Files\CorvaltPOS*", "the start-up lines (the inventory) go to the "
                     "proposed folder's log before the run's folder is set, as in the window"),
    snapshot.Allowed(r"* C:\ProgramData\Microsoft\Windows\Start Menu\Programs\코르발트포스*",
                     "the shortcut group of all users: both programs and the removal", "+"),
    snapshot.Allowed(r"file C:\users\Public\Desktop\코르발트포스 사우나 *.lnk", "the desktop shortcuts of all users", "+"),
    snapshot.Allowed(r"file C:\windows\CorvaltE2EWin.dll", "a program file with the folder code WIN", "+"),
    snapshot.Allowed(r"file C:\windows\syswow64\CorvaltE2ESys.dll", "a program file with the folder code SYS", "+"),
    snapshot.Allowed(r"file C:\windows\SaunaSetup.exe", "the uninstaller copy in the Windows folder", "+"),
    snapshot.Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall*",
                     "the uninstall entry", "+"),
    snapshot.Allowed(r"* HKLM\Software\Wow6432Node\CorvaltPOS*", "the product key: Path, SaunaPath", "+"),
    snapshot.Allowed(r"file C:\windows\Fonts\hmfmmuex.ttc", "the Korean font collection", "+"),
    snapshot.Allowed(r"value HKLM\Software\*Microsoft\Windows NT\CurrentVersion\Fonts\휴먼모음T & 휴먼엑스포 (TrueType)",
                     "the font collection's value", "+"),
    snapshot.Allowed(r"value HKCU\Control Panel\Desktop\FontSmoothing*", "ClearType for the current user"),
    snapshot.Allowed(r"value HKU\.DEFAULT\Control Panel\Desktop\FontSmoothing*", "ClearType for the default profile"),
    snapshot.Allowed(r"value HKLM\System\CurrentControlSet\Services\Tcpip\Parameters\*", "the four TCP/IP values"),
    snapshot.Allowed(r"* C:\windows\Microsoft.NET*", ".NET Framework 3.5 (its package's stand-in)", "+"),
    snapshot.Allowed(r"* HKLM\Software\Microsoft\NET Framework Setup*", ".NET Framework 3.5's version key "
                     "(its package's stand-in)", "+"),
    snapshot.Allowed(r"* HKLM\Software\*Microsoft\Microsoft SQL Server*", "the engine: its instance (setup stand-in) "
                     "and TCP port keys", "+"),
    snapshot.Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\MSSQLServer*", "the engine's client TCP port keys", "+"),
    snapshot.Allowed(r"* HKLM\System\CurrentControlSet\Services\MSSQLSERVER*", "the engine's service", "+"),
    snapshot.Allowed(r"file C:\windows\syswow64\CorvaltSaunaVANList.ini", "the module list (VANList.ini)", "+"),
    snapshot.Allowed(r"file C:\windows\syswow64\kcp*", "the KCP module's files in the system folder", "+"),
    snapshot.Allowed(r"* HKLM\Software\Classes\CLSID\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}*",
                     "the module's control, registered", "+"),
    snapshot.Allowed(r"* HKLM\Software\CorvaltE2EVan*", "the module's .reg file, imported", "+"),
    snapshot.Allowed(r"* HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Audio*",
                     "the \"SNV\" value (-1: not dedicated to one network)", "+"),
    snapshot.Allowed(r"* HKLM\System\CurrentControlSet\Control\Video\*", "Wine itself: the display driver's key", "+"),
    snapshot.Allowed(r"value HKLM\System\CurrentControlSet\Control\ServiceCurrent\@",
                     "Wine itself: the service manager's counter (the engine's service started)", "~"),
    # Wine's own first use of a part, when this test is the first of the
    # prefix to use it (in the whole suite earlier tests already did).
    snapshot.Allowed(r"* HKCU\Console*", "Wine itself: console defaults, at the first console program", "+"),
    snapshot.Allowed(r"file C:\users\*\INetCookies\index.dat", "Wine itself: WinINet's cookie index", "+"),
    snapshot.Allowed(r"value HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\*",
                     "Wine itself: WinINet's settings", "+"),
    snapshot.Allowed(r"value HKLM\Software\*Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink\*",
                     "Wine itself: its font links, put back to its defaults (no step of the setup writes them)", "~"),
]


def same_as_interactive(test, changes):
    """Hook: when the run through the window left its diff as an artifact
    (`typical-run.changes.json`, a list of "<op> <what> <path>"), the
    unattended run's changes must be the same set. Until then the explicit
    list above is the check."""
    path = harness.session().artifacts / "typical-run.changes.json"
    if not path.is_file():
        return
    interactive = set(json.loads(path.read_text(encoding="utf-8")))
    test.assertEqual(sorted(set("%s %s" % (c.op, c.subject) for c in changes) ^ interactive), [],
                     "unattended and interactive diffs differ")


def setUpModule():
    typical.setUpModule()


def tearDownModule():
    typical.tearDownModule()


class UnattendedRunTest(typical.TypicalRunTest):
    # The run through the window is test_typical_run's own.
    test_typical_run_from_a_bare_prefix = None

    def setUp(self):
        super().setUp()
        # The start-up lines go to the proposed folder's log (Program Files
        # without a fixed drive D:), as in the window.
        proposed = self.session.drive_c() / "Program Files" / "CorvaltPOS"
        if not proposed.exists():
            self.addCleanup(shutil.rmtree, proposed, ignore_errors=True)

    def run_silent(self, answers, env):
        answer_file = self.session.tmp / "store.ini"
        answer_file.write_bytes(answers.encode("cp949"))
        log_file = self.session.tmp / "unattended.log"
        for path in (answer_file, log_file):
            self.addCleanup(lambda p=path: p.exists() and p.unlink())
        # Started with exactly this command line, as a script or the run-once
        # value starts it; the driver reports the whole Windows exit code.
        command_line = '"%s" /silent /answers="%s" /log=%s' % (
            windows_path(typical.sw.setup_exe()), windows_path(answer_file), windows_path(log_file))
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
        code, copy = self.run_silent(ANSWERS % typical.TARGET, self.env())
        after = snapshot.take(self.session, "after")
        changes = snapshot.diff(before, after)
        report = snapshot.write_report(self.session.artifacts / "unattended-typical-run.diff.txt", changes,
                                       ALLOWED, title="unattended typical run, Windows 10")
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
        self.assertEqual(self.engine.service_state(), typical.SERVICE_RUNNING)
        self.assertEqual(snapshot.unmatched(changes, ALLOWED), [], "see %s" % report)
        same_as_interactive(self, changes)

    def test_failing_engine_exit_1603_log_names_the_cause(self):
        summary_dir = self.session.drive_c() / "Program Files" / "Microsoft SQL Server" / "120"
        self.addCleanup(shutil.rmtree, summary_dir, ignore_errors=True)
        summary = self.session.tmp / "summary-unattended.txt"
        self.addCleanup(lambda: summary.exists() and summary.unlink())
        summary.write_bytes(
            ("Overall summary:\r\n  Final result:                  실패\r\n"
             "  Exit message:                  SQL Server 서비스를 시작하지 못했습니다.\r\n").encode("utf-8"))
        answers = (ANSWERS % typical.TARGET).replace("BackOffice=yes", "BackOffice=no").replace(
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
