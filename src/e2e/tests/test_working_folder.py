"""The working folder and the uninstaller copy, against a program of the
user's (Windows 7 prefix, the POS program alone, unattended into
C:\\WorkCheck\\, a few seconds a run):

- `C:\\ProgramData\\CorvaltPOS Setup` made before the setup by someone else,
  with a file in it held open (uidriver hold-file, sharing nothing): the run
  keeps its packages in another folder it made itself (`CorvaltPOS Setup 2`,
  gone at the end), never in the user's temporary folder; the held file
  stays as it was.
- The started program file is renamed and another program put under its
  name while the run waits for the product's file list (a server of the
  test's own holds that answer back until the swap is done): the
  uninstaller in the Windows folder is byte for byte the program that
  started. The rename is tried twice: through Windows (MoveFileW, which the
  program's hold must refuse) and below Wine on the host's disk (which no
  hold can refuse: the copy must still come from the held file)."""

import http.server
import json
import shutil
import socketserver
import tempfile
import threading
import time
from pathlib import Path

from e2ecase import WineTestCase, exe_from_env
from harness import UPDATE_SERVER_VARIABLE, windows_path

FOLDER = "WorkCheck"
TARGET = "C:\\%s\\" % FOLDER
ANSWERS = ("[Setup]\r\n"
           "BackOffice=no\r\n"
           "POS=yes\r\n"
           "Network=none\r\n"
           "Engine=none\r\n"
           "DatabaseFiles=no\r\n"
           "Folder=%s\r\n" % TARGET)
EXIT_DONE = 0
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
POS_PROGRAM = "RudivEVI.exe"
RUN_TIMEOUT = 90
HELD_PATH = "/FTP/Update/Sauna/Setup/COrvaltSetup.ini"


class HeldListServer:
    """Serves `root` on a free port of 127.0.0.1 and holds the answer to
    HELD_PATH back until release() (at most a minute); asked() says whether
    the program asked for it."""

    def __init__(self, root):
        self._asked = threading.Event()
        self._release = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def log_message(self, *args):
                pass

            def send_head(self):
                if self.path.split("?", 1)[0] == HELD_PATH:
                    server._asked.set()
                    server._release.wait(60)
                return super().send_head()

        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_asked(self, timeout):
        return self._asked.wait(timeout)

    def release(self):
        self._release.set()

    def stop(self):
        self._release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


class WorkingFolderTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.drive = self.session.drive_c()
        self.track_installation(FOLDER, exe_from_env("E2E_SETUP_EXE"))
        self.answers = self.work / "store.ini"
        self.answers.write_bytes(ANSWERS.encode("cp949"))
        self.common = self.drive / "ProgramData"

    def temp_folders(self):
        """Every 7ZipSfx.* folder in the users' and Windows' temporary folders."""
        found = set()
        for temp in list(self.drive.glob("users/*/AppData/Local/Temp")) + list(self.drive.glob("users/*/Temp")) + [
                self.drive / "windows" / "temp"]:
            found.update(str(p) for p in temp.glob("7ZipSfx.*"))
        return found

    def run_silent(self, exe, name, env=None):
        log_file = self.work / ("%s.log" % name)
        command_line = '"%s" /silent /answers="%s" /log="%s"' % (
            windows_path(exe), windows_path(self.answers), windows_path(log_file))
        starter = self.start(self.session.uidriver, ["run-wait", command_line], name=name, env=env)
        return starter, log_file

    def finish(self, starter, log_file):
        self.assertEqual(self.assert_exits(starter, timeout=RUN_TIMEOUT), 0, starter.log())
        codes = [json.loads(line) for line in starter.log().splitlines() if line.startswith('{"exitCode"')]
        self.assertTrue(codes, starter.log())
        return codes[-1]["exitCode"], log_file.read_bytes().decode("cp949") if log_file.exists() else ""

    def driver_json(self, *args):
        result = self.session.driver(*args)
        return json.loads(result.stdout.strip().splitlines()[-1])

    def test_a_working_folder_held_by_another_program_is_not_used(self):
        usual = self.common / "CorvaltPOS Setup"
        usual.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, usual, ignore_errors=True)
        for n in range(2, 10):
            self.addCleanup(shutil.rmtree, self.common / ("CorvaltPOS Setup %d" % n), ignore_errors=True)
        held = usual / "held.txt"
        held.write_bytes(b"the user's\r\n")
        release = self.work / "release"
        holder = self.start(self.session.uidriver, ["hold-file", windows_path(held), windows_path(release), "120"],
                            name="holder")
        self.addCleanup(release.touch)
        deadline = time.monotonic() + 30
        while '"held":true' not in holder.log():
            self.assertTrue(holder.running(), holder.log())
            self.assertLess(time.monotonic(), deadline, holder.log())
            time.sleep(0.05)
        temp_before = self.temp_folders()

        code, log = self.finish(*self.run_silent(exe_from_env("E2E_SETUP_EXE"), "held-working-folder"))
        release.touch()
        holder.wait_exit(30)

        self.assertEqual(held.read_bytes(), b"the user's\r\n")
        self.assertEqual(self.temp_folders(), temp_before, log)
        self.assertNotIn("임시 폴더를 사용합니다", log)
        # Another folder of its own, named in the log, gone at the end.
        self.assertEqual(code, EXIT_DONE, log)
        self.assertIn("작업 폴더: C:\\ProgramData\\CorvaltPOS Setup 2\\", log)
        self.assertIn(DONE_TEXT, log)
        self.assertTrue((self.drive / FOLDER / POS_PROGRAM).is_file(), log)
        self.assertFalse((self.common / "CorvaltPOS Setup 2").exists(), log)

    def test_the_uninstaller_is_the_program_that_started(self):
        started = self.work / "SaunaSetup.exe"
        original = Path(exe_from_env("E2E_SETUP_EXE")).read_bytes()
        started.write_bytes(original)
        other = Path(exe_from_env("E2E_STANDIN_EXE")).read_bytes()
        self.assertNotEqual(other, original)
        server = HeldListServer(self.session.server_root)
        self.addCleanup(server.stop)
        starter, log_file = self.run_silent(started, "uninstaller-copy", env={UPDATE_SERVER_VARIABLE: server.host})
        self.assertTrue(server.wait_asked(60), "the product's file list was never asked for\n" + starter.log())

        # Through Windows: the program holds its own file, the rename is refused.
        renamed = self.work / "renamed.exe"
        through_windows = self.driver_json("rename", windows_path(started), windows_path(renamed))
        self.assertEqual(through_windows, {"renamed": False, "error": 32}, through_windows)
        # Below Wine: the name now leads to another program.
        started.rename(renamed)
        started.write_bytes(other)
        server.release()

        code, log = self.finish(starter, log_file)
        self.assertEqual(code, EXIT_DONE, log)
        uninstaller = self.drive / "windows" / "SaunaSetup.exe"
        self.assertTrue(uninstaller.is_file(), log)
        self.assertEqual(uninstaller.read_bytes(), original, "the uninstaller is not the program that started")
        self.assertFalse((self.drive / "windows" / "SaunaSetup.exe.new").exists())


if __name__ == "__main__":
    import unittest
    unittest.main()
