"""Removal from Windows' list of programs: both programs installed from the
sample server into a folder that already holds the owner's files (and a
payment module's files listed in the module list, counted as shared files),
then the uninstall entry's text read from the registry and started the way
the list of programs starts it. The product's files, shortcuts, the
control's class key, the registry values and the module's files go; the
owner's files and the database folder stay (also a linked one); a file held
open by a running program lands in the batch file with its run-once value;
the closing messages are shown. A removal whose command line names the
Windows folder another way deletes nothing of it, and a reinstall before
the restart keeps its files."""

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
# A file stays that nothing will delete: the removal is not reported done.
NOT_DONE = "코르발트포스 사우나 프로그램 제거를 마치지 못했습니다.\n지우지 못한 항목은 로그에 남겼습니다."
KEPT = "\n설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\n(%s)"
IN_WINDOWS = "코르발트포스 사우나 프로그램이 시스템 폴더에 설치되어 있어 제거할 수 없습니다."
RESTART_FIRST = ("기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다.\n재부팅 후 다시 시도하십시오.\n"
                 "재부팅 후에도 이 메시지가 계속 표시될 경우 '아니요'를 누르고 설치를 계속 진행하십시오.")
# A "%" would change its meaning in a batch file: such a path is named to the user instead.
BY_HAND = "다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오.\n%sUpdater.exe"
IDOK, IDYES, IDNO = 1, 6, 7
# Blanks, an apostrophe, an ampersand, a percent sign and Hangul in the folder.
FOLDER = "가게 & Bob's 50%"
TARGET = "C:\\%s\\" % FOLDER
PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
RUN_ONCE_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
SHARED_DLLS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs"
RECORD_MADE_KEY = PRODUCT_KEY + r"\Installed\Made"
VAN_LIST = "CorvaltSaunaVANList.ini"
# The owner's files in the folder before the product comes: Hangul names, a subfolder.
OWNERS_FILES = {"매출 2024.xlsx": b"sales", "사진/가게.jpg": b"jpg"}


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
            self.addCleanup(self.session.reg, "delete", SHARED_DLLS_KEY, "/v", "C:\\windows\\syswow64\\" + name,
                            "/f", view=32, check=False)
        self.addCleanup(self.session.reg, "delete", PRODUCT_KEY + r"\Installed", "/f", view=32, check=False)
        self.addCleanup(shutil.rmtree, self.syswow64 / "VANDriver", ignore_errors=True)
        self.netsh_calls = self.record_netsh() / "netsh.calls.jsonl"
        self.addCleanup(lambda: self.netsh_calls.exists() and self.netsh_calls.unlink())
        self.env = {"WINEDLLOVERRIDES": self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n"}

    def install(self, target=TARGET, restart_question=None):
        """Installs both programs through the window into `target`; with
        `restart_question`, that question comes first and gets that answer."""
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.set_folder(target)
        window.press(sw.SETUP_BUTTON)
        box = self.wait_msgbox(program)
        if restart_question is not None:
            self.assertEqual(normalise_breaks(box["text"]), RESTART_FIRST)
            self.answer(box, restart_question)
            box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)
        if self.netsh_calls.exists():
            self.netsh_calls.unlink()

    def hold_a_file(self, folder, tag, name="standin.exe"):
        """A program that runs from `folder`: its file cannot be deleted.
        The stand-in program is copied there and started; to hold a file of
        another name (one of the product's, which the stand-in would act as
        and leave at once), the running file is then renamed over it, which
        keeps it the file the program runs from (Wine, like Windows, ties
        the lock to the file, not to its name). Returns the file and a call
        that ends the program."""
        held = folder / "standin.exe"
        shutil.copyfile(exe_from_env("E2E_STANDIN_EXE"), held)
        record = self.session.tmp / ("%s.json" % tag)
        self.addCleanup(lambda: record.exists() and record.unlink())
        release = self.session.tmp / ("%s.json.release" % tag)
        self.addCleanup(lambda: release.exists() and release.unlink())
        self.addCleanup(release.touch)
        program = self.start(str(held), [windows_path(record), "120000"], name=tag)
        deadline = time.monotonic() + self.wait_timeout
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(record.exists(), "the program holding its file never started")
        if name != held.name:
            held = held.replace(folder / name)

        def end():
            release.touch()
            self.assert_exits(program)
        return held, end

    def shared(self, name, count=1):
        """Counts a module file in the system folder as the module installer does."""
        self.session.reg("add", SHARED_DLLS_KEY, "/v", "C:\\windows\\syswow64\\" + name, "/t", "REG_DWORD",
                         "/d", str(count), "/f", view=32)

    def remove_through_the_entry(self, answers):
        """Starts the uninstall entry as the list of programs does, says Yes,
        and returns the texts of the boxes that follow (each pressed OK)."""
        self.removals = getattr(self, "removals", 0) + 1
        starter = self.start(self.session.uidriver, ["uninstall-entry", "CorvaltSauna"],
                             name="%s-programs-list-%d" % (self._testMethodName, self.removals), env=self.env)
        box = self.wait_msgbox(starter)
        self.assertEqual(normalise_breaks(box["text"]), QUESTION)
        self.answer(box, IDYES)
        texts = []
        for _ in range(answers):
            box = self.wait_msgbox(starter)
            texts.append(normalise_breaks(box["text"]))
            self.answer(box, IDOK)
        self.assertEqual(self.assert_exits(starter), 0)
        return texts, starter

    def answer(self, box, button):
        """Presses the box's button and waits until the box has closed."""
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", button, "--timeout", 5)
        self.session.driver("gone", "--hwnd", box["hwnd"], "--timeout", self.wait_timeout,
                            timeout=self.wait_timeout + 10)

    def gone(self, key, view):
        return self.session.reg("query", key, view=view, check=False)[0] != 0

    def test_remove_through_the_uninstall_entry(self):
        # The folder holds the owner's files before the product comes.
        for relative, data in OWNERS_FILES.items():
            (self.target / relative).parent.mkdir(parents=True, exist_ok=True)
            (self.target / relative).write_bytes(data)
        self.install()
        # A payment module as the module installer leaves it (code page 949, CR LF, counted).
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
        held, _ = self.hold_a_file(self.target, "held-product", "Updater.exe")
        held_module, _ = self.hold_a_file(self.syswow64, "held-module")
        for name in ("KcpE2E.dll", "standin.exe"):
            self.shared(name)

        # Windows' list of programs: the entry's text, unchanged, as the whole command line.
        texts, starter = self.remove_through_the_entry(3)
        self.assertEqual(texts, [BY_HAND % TARGET, SOME_LEFT, NOT_DONE + KEPT % TARGET])
        started = [json.loads(line) for line in starter.log().splitlines() if line.startswith("{")][0]
        self.assertEqual(started["commandLine"].lower(),
                         ('c:\\windows\\saunasetup.exe /uninstall "%s" sauna' % TARGET).lower())

        # Files: the owner's files, the database folder and the held program stay, the rest is gone.
        left = sorted(p.relative_to(self.target).as_posix() for p in self.target.rglob("*"))
        self.assertEqual(left, sorted(["DB", "DB/CorvaltSauna_Data.mdf", "DB/CorvaltSauna_Log.ldf", "Updater.exe",
                                       "사진"] + list(OWNERS_FILES)))
        for relative, data in OWNERS_FILES.items():
            self.assertEqual((self.target / relative).read_bytes(), data)
        self.assertFalse((self.syswow64 / "KcpE2E.dll").exists())
        # The module file in use keeps its line (without the network's section) and its count, for a later try.
        self.assertEqual((self.syswow64 / VAN_LIST).read_bytes().decode("cp949").split(), ["standin.exe"])
        _, out = self.session.reg("query", SHARED_DLLS_KEY, "/v", "C:\\windows\\syswow64\\standin.exe", view=32)
        self.assertRegex(out, r"REG_DWORD\s+0x1\b")
        self.assertNotEqual(self.session.reg("query", SHARED_DLLS_KEY, "/v", "C:\\windows\\syswow64\\KcpE2E.dll",
                                             view=32, check=False)[0], 0)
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
                         b'del /F /A "C:\\windows\\syswow64\\standin.exe"\r\ndel "C:\\windows\\CorvaltDel.bat"\r\n')
        rc, out = self.session.reg("query", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", view=32, check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn('"C:\\windows\\CorvaltDel.bat"', out)
        self.assertTrue(held.exists())
        self.assertTrue(held_module.exists())

    def test_a_removal_naming_the_windows_folder_another_way_deletes_nothing(self):
        drive = self.session.drive_c()
        uninstaller = drive / "windows" / "SaunaSetup.exe"
        shutil.copyfile(sw.setup_exe(), uninstaller)
        canaries = [drive / "windows" / "corvalt-canary.txt", drive / "windows" / "temp" / "corvalt-canary.txt"]
        for canary in canaries:
            canary.write_bytes(b"Windows' own")
            self.addCleanup(lambda c=canary: c.exists() and c.unlink())
        link = drive / "corvalt-winlink"
        link.symlink_to(drive / "windows")
        self.addCleanup(link.unlink)
        for folder in ("C:\\\\windows\\", "C:\\windows.\\", "\\\\?\\C:\\windows\\", "C:\\windows\\temp\\..\\",
                       "C:\\corvalt-winlink\\"):
            with self.subTest(folder=folder):
                self.session.reg("add", UNINSTALL_KEY, "/v", "UninstallString", "/d",
                                 'C:\\windows\\SaunaSetup.exe /uninstall "%s" Sauna' % folder, "/f", view=32)
                texts, _ = self.remove_through_the_entry(1)
                self.assertEqual(texts, [IN_WINDOWS])
                for canary in canaries:
                    self.assertTrue(canary.exists(), canary)
                self.assertTrue((drive / "windows" / "win.ini").exists())
                self.assertTrue((drive / "windows" / "syswow64").is_dir())

    def test_a_reinstall_before_the_restart_keeps_its_files(self):
        folder = "가게 POS"
        target = "C:\\%s\\" % folder
        self.track_installation(folder, sw.setup_exe())
        installed = self.session.drive_c() / folder
        self.install(target)
        # The engineer moved the database folder the setup made to another place and linked it.
        data = self.session.tmp / "SqlData"
        data.mkdir()
        (data / "CorvaltSauna_Data.mdf").write_bytes(b"data")
        (installed / "Data").symlink_to(data)
        self.session.reg("add", RECORD_MADE_KEY, "/v", "Data", "/d", "", "/f", view=32)
        _, end = self.hold_a_file(installed, "held-updater", "Updater.exe")

        texts, _ = self.remove_through_the_entry(2)
        self.assertEqual(texts, [SOME_LEFT, REMOVED])
        self.assertTrue((installed / "Data").is_symlink())
        self.assertTrue((installed / "Data" / "CorvaltSauna_Data.mdf").exists())
        self.assertIn(b'del /F /A "C:\\' + folder.encode("cp949") + b'\\Updater.exe"', self.batch.read_bytes())

        # The program ends; the engineer reinstalls before restarting and goes on past the question.
        end()
        self.install(target, restart_question=IDNO)
        # The restart: Windows runs the run-once value, if there is one, as its command line.
        rc, out = self.session.reg("query", RUN_ONCE_KEY, "/v", "CorvaltDel.bat", view=32, check=False)
        if rc == 0:
            command = out.split("REG_SZ", 1)[1].strip()
            self.session.driver("run-wait", command, timeout=self.wait_timeout)
        self.assertNotEqual(rc, 0, "the removal's deletions are still waiting for the restart")
        for name in ("Updater.exe", "CorvaltSauna.exe", "RudivEVI.exe", "Config.ini"):
            self.assertTrue((installed / name).exists(), name)


if __name__ == "__main__":
    unittest.main()
