"""Removal from Windows' list of programs: both programs installed from the
sample server (and a payment module's files listed in the module list), then
the uninstall entry's text read from the registry and started the way the
list of programs starts it. Files, shortcuts, the control's class key, the
registry values and the module's files go; the database folder stays; a file
held open by a running program lands in the batch file with its run-once
value; the closing messages are shown."""

import json
import shutil
import time
import unittest

import setupwindow as sw
from e2ecase import (COMMON_DESKTOP, COMMON_PROGRAMS, CONTROL_CLASS_KEY, DESKTOP_LINKS, LINK_GROUP,
                     UNINSTALL_KEY, WineTestCase, exe_from_env)
from harness import normalise_breaks, windows_path

DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
QUESTION = "코르발트포스 사우나 프로그램을 제거하시겠습니까?"
SOME_LEFT = ("코르발트포스 사우나 프로그램 제거 도중 일부 파일이 삭제되지 않았습니다.\n"
             "재부팅하면 지워지지만 지워지지 않을 경우 수동으로 제거하십시오.")
REMOVED = "코르발트포스 사우나 프로그램 제거가 완료되었습니다."
# A "%" would change its meaning in a batch file: such a path is named to the user instead.
BY_HAND = "다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오.\n%sstandin.exe"
IDOK, IDYES = 1, 6
# Blanks, an apostrophe, an ampersand, a percent sign and Hangul in the folder.
FOLDER = "가게 & Bob's 50%"
TARGET = "C:\\%s\\" % FOLDER
PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
RUN_ONCE_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
VAN_LIST = "CorvaltSaunaVANList.ini"


class UninstallTest(WineTestCase):

    def setUp(self):
        super().setUp()
        drive = self.session.drive_c()
        self.target = drive / FOLDER
        self.track_installation(FOLDER, sw.setup_exe())
        self.syswow64 = drive / "windows" / "syswow64"
        self.batch = drive / "windows" / "CorvaltDel.bat"
        self.addCleanup(lambda: self.batch.exists() and self.batch.unlink())
        self.addCleanup(self.session.reg, "delete", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", "/f",
                        view=32, check=False)
        for name in (VAN_LIST, "KcpE2E.dll", "standin.exe"):
            self.addCleanup(lambda p=self.syswow64 / name: p.exists() and p.unlink())
        self.addCleanup(shutil.rmtree, self.syswow64 / "VANDriver", ignore_errors=True)
        self.netsh_calls = self.record_netsh() / "netsh.calls.jsonl"
        self.addCleanup(lambda: self.netsh_calls.exists() and self.netsh_calls.unlink())
        self.env = {"WINEDLLOVERRIDES": self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n"}

    def install(self):
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)
        self.netsh_calls.unlink()

    def hold_a_file(self, folder, tag):
        """A program that runs from `folder`: its file cannot be deleted."""
        held = folder / "standin.exe"
        shutil.copyfile(exe_from_env("E2E_STANDIN_EXE"), held)
        record = self.session.tmp / ("%s.json" % tag)
        self.addCleanup(lambda: record.exists() and record.unlink())
        release = self.session.tmp / ("%s.json.release" % tag)
        self.addCleanup(lambda: release.exists() and release.unlink())
        self.addCleanup(release.touch)
        self.start(str(held), [windows_path(record), "120000"], name=tag)
        deadline = time.monotonic() + self.wait_timeout
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(record.exists(), "the program holding its file never started")
        return held

    def answer(self, box, button):
        """Presses the box's button and waits until the box has closed."""
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", button, "--timeout", 5)
        self.session.driver("gone", "--hwnd", box["hwnd"], "--timeout", self.wait_timeout,
                            timeout=self.wait_timeout + 10)

    def gone(self, key, view):
        return self.session.reg("query", key, view=view, check=False)[0] != 0

    def test_remove_through_the_uninstall_entry(self):
        self.install()
        # A payment module as the module installer leaves it (code page 949, CR LF).
        (self.syswow64 / "KcpE2E.dll").write_bytes(b"MZ module")
        (self.syswow64 / "VANDriver").mkdir(exist_ok=True)
        (self.syswow64 / "VANDriver" / "setup.exe").write_bytes(b"MZ driver")
        (self.syswow64 / VAN_LIST).write_bytes("[KCP]\r\nKcpE2E.dll\r\nstandin.exe\r\nVANDriver\r\n"
                                               .encode("cp949"))
        # The store's database; a program of the folder and one of the module still running.
        database = self.target / "DB"
        database.mkdir()
        (database / "CorvaltSauna_Data.mdf").write_bytes(b"data")
        (database / "CorvaltSauna_Log.ldf").write_bytes(b"log")
        held = self.hold_a_file(self.target, "held-product")
        held_module = self.hold_a_file(self.syswow64, "held-module")

        # Windows' list of programs: the entry's text, unchanged, as the whole command line.
        starter = self.start(self.session.uidriver, ["uninstall-entry", "CorvaltSauna"], name="programs-list",
                             env=self.env)
        box = self.wait_msgbox(starter)
        self.assertEqual(normalise_breaks(box["text"]), QUESTION)
        self.answer(box, IDYES)
        texts = []
        for _ in range(3):
            box = self.wait_msgbox(starter)
            texts.append(normalise_breaks(box["text"]))
            self.answer(box, IDOK)
        self.assertEqual(texts, [BY_HAND % TARGET, SOME_LEFT, REMOVED])
        self.assertEqual(self.assert_exits(starter), 0)
        started = [json.loads(line) for line in starter.log().splitlines() if line.startswith("{")][0]
        self.assertEqual(started["commandLine"].lower(),
                         ('c:\\windows\\saunasetup.exe /uninstall "%s" sauna' % TARGET).lower())

        # Files: the database folder and the held program stay, the rest is gone.
        left = sorted(p.relative_to(self.target).as_posix() for p in self.target.rglob("*"))
        self.assertEqual(left, ["DB", "DB/CorvaltSauna_Data.mdf", "DB/CorvaltSauna_Log.ldf", "standin.exe"])
        self.assertFalse((self.syswow64 / "KcpE2E.dll").exists())
        self.assertFalse((self.syswow64 / VAN_LIST).exists())
        self.assertTrue((self.syswow64 / "VANDriver" / "setup.exe").exists())
        # Shortcuts, the control's class key, the entry, the product key's values.
        drive = self.session.drive_c()
        for name in DESKTOP_LINKS:
            self.assertFalse((drive / COMMON_DESKTOP / name).exists(), name)
        self.assertFalse((drive / COMMON_PROGRAMS / LINK_GROUP).exists())
        self.assertTrue(self.gone(CONTROL_CLASS_KEY, 64), "control still registered")
        self.assertTrue(self.gone(UNINSTALL_KEY, 32), "uninstall entry still there")
        for value in ("SaunaPath", "Path"):
            self.assertTrue(self.session.reg("query", PRODUCT_KEY, "/v", value, view=32, check=False)[0] != 0,
                            value)
        # Firewall: the two program rules deleted, each command twice.
        commands = [json.loads(line)["commandLine"].split(" ", 1)[1] for line in
                    self.netsh_calls.read_text(encoding="utf-8").splitlines()]
        expected = []
        for name, exe in (("코르발트포스 사우나 관리", "CorvaltSauna.exe"), ("코르발트포스 사우나 POS", "RudivEVI.exe")):
            expected += ['advfirewall firewall delete rule name="%s"  program="%s%s"' % (name, TARGET, exe)] * 2
        self.assertEqual(commands, expected)
        # The held file waits for the next start, in the batch file and its run-once value.
        self.assertEqual(self.batch.read_bytes(),
                         b'del "C:\\windows\\syswow64\\standin.exe"\r\ndel "C:\\windows\\CorvaltDel.bat"\r\n')
        rc, out = self.session.reg("query", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", view=32, check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn('"C:\\windows\\CorvaltDel.bat"', out)
        self.assertTrue(held.exists())
        self.assertTrue(held_module.exists())


if __name__ == "__main__":
    unittest.main()
