"""Both directions scripted, from the reading end: an answer file written as
Notepad of Windows 10 writes it (UTF-8 without a byte-order mark, CR LF)
with a Hangul target folder installs both programs into exactly that folder
(exit 0); the uninstall entry's QuietUninstallString, read from the
registry and started as deployment tools start it (CreateProcessW(NULL,
text), the text unchanged), removes the product with exit code 0 and shows
no window; with a file of the product in use the removal ends 3010 and the
file waits for the next start in CorvaltDel.bat."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

import setupwindow as sw
import test_uninstall
from e2ecase import UNINSTALL_KEY, WineTestCase
from harness import windows_path

# A Hangul folder with a blank, as an engineer types it into Notepad.
FOLDER = "가게 한빛"
TARGET = "C:\\%s\\" % FOLDER
ANSWERS = ("[Setup]\r\n"
           "BackOffice=yes\r\n"
           "POS=yes\r\n"
           "Network=none\r\n"
           "Engine=none\r\n"
           "DatabaseFiles=no\r\n"
           "Folder=%s\r\n"
           "AgencyName=한빛 대리점\r\n" % TARGET)
RUN_ONCE_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
EXIT_DONE, EXIT_RESTART = 0, 3010
RUN_TIMEOUT = 120


class SilentRemovalTest(WineTestCase):

    # A program that runs from the product folder, holding its file.
    hold_a_file = test_uninstall.UninstallTest.hold_a_file

    def setUp(self):
        super().setUp()
        drive = self.session.drive_c()
        self.target = drive / FOLDER
        self.track_installation(FOLDER, sw.setup_exe())
        self.batch = drive / "windows" / "CorvaltDel.bat"
        self.addCleanup(lambda: self.batch.exists() and self.batch.unlink())
        self.addCleanup(self.session.reg, "delete", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", "/f",
                        view=32, check=False)
        self.work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        netsh_calls = self.record_netsh() / "netsh.calls.jsonl"
        self.addCleanup(lambda: netsh_calls.exists() and netsh_calls.unlink())
        self.env = {"WINEDLLOVERRIDES": self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n"}

    def install_from_notepad_file(self):
        answer_file = self.work / "store.ini"
        # Notepad (Windows 10 1903 and later): UTF-8, no byte-order mark.
        answer_file.write_bytes(ANSWERS.encode("utf-8"))
        log_file = self.work / "install.log"
        command_line = '"%s" /silent /answers="%s" /log="%s"' % (
            windows_path(sw.setup_exe()), windows_path(answer_file), windows_path(log_file))
        starter = self.start(self.session.uidriver, ["run-wait", command_line], name="silent-install", env=self.env)
        self.assertEqual(self.assert_exits(starter, timeout=RUN_TIMEOUT), 0, starter.log())
        code = [json.loads(line) for line in starter.log().splitlines() if line.startswith('{"exitCode"')][-1]
        log = log_file.read_bytes().decode("cp949", "replace") if log_file.exists() else ""
        self.assertEqual(code["exitCode"], EXIT_DONE, log)
        for name in ("CorvaltSauna.exe", "RudivEVI.exe", "Config.ini"):
            self.assertTrue((self.target / name).is_file(), name)

    def quiet_uninstall_string(self):
        """The entry's QuietUninstallString, read through `reg export`
        (UTF-16; `reg query` output loses Hangul)."""
        exported = self.work / "entry.reg"
        rc, out = self.session.reg("export", UNINSTALL_KEY, windows_path(exported), "/y", view=32, check=False)
        self.assertEqual(rc, 0, out)
        for line in exported.read_bytes().decode("utf-16").splitlines():
            if line.startswith('"QuietUninstallString"='):
                return json.loads(line.split("=", 1)[1])
        self.fail("no QuietUninstallString in the uninstall entry")

    def remove_quietly(self, name):
        """Starts QuietUninstallString as deployment tools do; returns the
        exit code and the visible windows the program showed."""
        starter = self.start(self.session.uidriver, ["uninstall-entry", "CorvaltSauna", "--quiet"], name=name,
                             env=self.env)
        self.assertEqual(self.assert_exits(starter, timeout=RUN_TIMEOUT), 0, starter.log())
        lines = [json.loads(line) for line in starter.log().splitlines() if line.startswith("{")]
        return lines[0]["commandLine"], lines[-1]["exitCode"], lines[-1]["windows"]

    def test_notepad_answer_file_installs_and_the_quiet_removal_ends_0_without_a_window(self):
        self.install_from_notepad_file()
        quiet = self.quiet_uninstall_string()
        self.assertEqual(quiet.lower(), ('c:\\windows\\saunasetup.exe /silent /uninstall "%s" sauna' % TARGET).lower())

        command_line, code, windows = self.remove_quietly("quiet-removal")
        self.assertEqual(command_line, quiet)
        self.assertEqual(code, EXIT_DONE)
        self.assertEqual(windows, [], "the silent removal showed windows")
        # The folder the setup made goes whole; so does the entry.
        self.assertFalse(self.target.exists(), sorted(p.name for p in self.target.rglob("*")))
        self.assertNotEqual(self.session.reg("query", UNINSTALL_KEY, view=32, check=False)[0], 0)

    def test_a_file_in_use_ends_the_quiet_removal_with_3010(self):
        self.install_from_notepad_file()
        held, end = self.hold_a_file(self.target, "held-silent", "Updater.exe")
        self.addCleanup(end)

        _, code, windows = self.remove_quietly("quiet-removal-in-use")
        self.assertEqual(code, EXIT_RESTART)
        self.assertEqual(windows, [])
        self.assertTrue(held.exists())
        self.assertFalse((self.target / "RudivEVI.exe").exists())
        self.assertIn(b'del /F /A "C:\\' + FOLDER.encode("cp949") + b'\\Updater.exe"', self.batch.read_bytes())
        rc, out = self.session.reg("query", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", view=32, check=False)
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main()
