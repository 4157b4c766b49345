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
    snapshot.Allowed(r"* C:\CorvaltPOS*", "the target folder: programs, Config.ini, Data, Log, POP, DLL, Download"),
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

    def run_silent(self, answers, env):
        answer_file = self.session.tmp / "store.ini"
        answer_file.write_bytes(answers.encode("cp949"))
        log_file = self.session.tmp / "unattended.log"
        for path in (answer_file, log_file):
            self.addCleanup(lambda p=path: p.exists() and p.unlink())
        program = self.start(typical.sw.setup_exe(),
                             args=["/silent", "/answers=" + windows_path(answer_file),
                                   "/log=" + windows_path(log_file)], env=env)
        # No box waits for anybody: the program ends by itself.
        code = self.assert_exits(program, timeout=RUN_TIMEOUT)
        copy = log_file.read_bytes().decode("cp949") if log_file.exists() else ""
        return code, copy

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
