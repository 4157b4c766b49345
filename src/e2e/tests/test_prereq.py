"""Windows prerequisites through the setup run, with the Microsoft package
stand-ins (mspackage.exe under the packages' own names) on the update server:
on Windows 7 the 2014 engine gets .NET Framework 3.5 before the engine step;
on XP x64 the 2008 R2 engine gets PowerShell 1.0, whose restart path stores
the choices, asks Windows to restart and ends the program, and the start
that the run-once value names goes on by itself; a program run puts the font
collection (a real TrueType file) into the fonts folder, registers and loads
it, imports the .reg files its program package delivered and consumes them,
and leaves an owner's .reg of the folder unapplied and in place."""

import json
import shutil
import unittest
from pathlib import Path

import setupwindow as sw
from e2ecase import WineTestCase
from harness import normalise_breaks, windows_path

COMMON = "FTP/Update/Common/Setup/"
LICENCE_TITLE = "Microsoft SQL Server 소프트웨어 사용권 계약서"
RESTART_WARNING = ("'%s' 설치에 필요한\n'Microsoft Windows PowerShell'을 설치하는 도중 "
                   "시스템이 재부팅됩니다.\n재부팅 후 설치 프로그램이 자동으로 실행되지 않으면 "
                   "다시 실행하십시오.")
REBOOT_PENDING = "기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다."
RESTART_NOW = ("지금 'Microsoft Windows'를 재시작 해야합니다.\n열려있는 모든 프로그램을 닫고 "
               "'확인'을 눌러 주십시오.")
ADMINISTRATOR_RULE = "Windows 7, Windows Vista에서는 'Administrator'로 로그인해야"
ENGINE_2008 = "Microsoft SQL Server 2008 R2 (SP2) Express"
PS_PACKAGE = "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe"
INSTALLER_PACKAGE = "WindowsServer2003-KB942288-v4-x64.exe"
PS_KEY = r"HKLM\SOFTWARE\Microsoft\PowerShell\1"
RUN_ONCE = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce"
PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
FONTS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts"
FONT_VALUE = "휴먼모음T & 휴먼엑스포 (TrueType)"
NANUM = Path("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")
IMPORTED_KEY = r"HKCU\Software\CorvaltE2E"
FOLDER = "Shop"
TARGET = "C:\\Shop\\"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
IDOK, IDNO = 1, 7


class PrerequisitesTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.shop = self.session.drive_c() / FOLDER
        self.addCleanup(shutil.rmtree, self.shop, ignore_errors=True)
        self.record = self.session.tmp / "packages.jsonl"
        self.addCleanup(lambda: self.record.exists() and self.record.unlink())
        self.env = {"CORVALT_E2E_PACKAGE_RECORD": windows_path(self.record)}

    def windows_version(self, version):
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(sw.setup_exe()).name
        self.session.reg("add", key, "/v", "Version", "/d", version, "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)

    def packages(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text(encoding="utf-8").splitlines()]

    def ok(self, box, expected=None):
        if expected is not None:
            self.assertEqual(normalise_breaks(box["text"]), expected)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")

    def next_box(self, program):
        """The next box, passing over the restart-pending question a fresh
        prefix may raise."""
        box = self.wait_msgbox(program, timeout=60)
        if normalise_breaks(box["text"]).startswith(REBOOT_PENDING):
            self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDNO, "--timeout", 5)
            self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
            box = self.wait_msgbox(program, timeout=60)
        return box

    def agree_and_pass_warning(self, program, engine):
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        self.ok(self.wait_msgbox(program), RESTART_WARNING % engine)

    def start_engine_run(self, engine):
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.ENGINE)
        window.select_engine(engine)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        self.agree_and_pass_warning(program, engine)
        return program, window

    def test_win7_2014_engine_gets_dotnet35_before_the_engine(self):
        self.windows_version("win7")
        program, window = self.start_engine_run(sw.ENGINE_2014)
        # The engine step comes next and meets the Administrator rule of
        # Windows 7 (Wine's user is root): by then .NET 3.5 and its hotfix ran.
        box = self.next_box(program)
        self.assertTrue(normalise_breaks(box["text"]).startswith(ADMINISTRATOR_RULE), box["text"])
        ran = [(p["package"], p["commandLine"]) for p in self.packages()]
        self.assertEqual([name for name, _ in ran], ["dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"])
        self.assertTrue(ran[0][1].endswith(" /passive /norestart /lang:KOR "), ran[0][1])
        self.assertTrue(ran[1][1].endswith(" /passive /norestart "), ran[1][1])
        self.ok(box)
        # The step still waits for the hidden `net user` it starts after the
        # box; the window is unlocked when the run has ended.
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)

    def test_win7_dotnet35_that_fails_stops_the_run(self):
        self.windows_version("win7")
        self.env["CORVALT_E2E_PACKAGE_FAIL"] = "dotnetfx35.exe"
        program, window = self.start_engine_run(sw.ENGINE_2014)
        box = self.next_box(program)
        text = normalise_breaks(box["text"])
        self.assertTrue(text.startswith("Microsoft .NET Framework 3.5 SP1을(를) 설치하지 못했습니다.\n"),
                        text)
        self.assertEqual([p["package"] for p in self.packages()], ["dotnetfx35.exe"])
        self.ok(box)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)

    def test_powershell_restart_then_resumed_start_goes_on(self):
        self.windows_version("winxp64")
        self.addCleanup(self.session.reg, "delete", PS_KEY, "/f", view=64, check=False)
        self.addCleanup(self.session.reg, "delete", RUN_ONCE, "/v", "CorvaltPOS Setup", "/f",
                        view=32, check=False)
        self.addCleanup(self.session.reg, "delete", PRODUCT_KEY, "/v", "SetupOption", "/f",
                        view=32, check=False)
        self.addCleanup(self.session.reg, "delete", PRODUCT_KEY, "/v", "SetupFolder", "/f",
                        view=32, check=False)
        # Wine would end every program of the prefix on a restart: the test
        # build records the request instead.
        restart = self.session.tmp / "restart.txt"
        self.addCleanup(lambda: restart.exists() and restart.unlink())
        self.env["CORVALT_E2E_RESTART_RECORD"] = windows_path(restart)
        program, _ = self.start_engine_run(ENGINE_2008)
        self.ok(self.next_box(program), RESTART_NOW)
        self.assert_exits(program)
        self.assertEqual(restart.read_text(), "ExitWindowsEx(EWX_REBOOT, 0)\n")
        self.assertEqual([p["package"] for p in self.packages()],
                         ["dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe", INSTALLER_PACKAGE, PS_PACKAGE])
        # Stored: engine item 1 of the XP list with the database files, the folder.
        rc, out = self.session.reg("query", PRODUCT_KEY, "/v", "SetupOption", view=32, check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn("000  0111  00", out)
        rc, out = self.session.reg("query", RUN_ONCE, "/v", "CorvaltPOS Setup", view=32, check=False)
        self.assertEqual(rc, 0, out)
        command = out.split("REG_SZ", 1)[1].strip()
        self.assertEqual(command, '"%s"' % windows_path(Path(sw.setup_exe()).resolve()))

        # The next start, as the run-once entry names it: the run begins
        # without a click and shows the licence again; PowerShell is found
        # installed, so no restart warning comes this time.
        self.record.unlink()
        resumed = self.start(sw.setup_exe(), env=self.env, name="resumed")
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        # The engine step is next; its package is not served, so it asks
        # about a manual installation (No) and reports.
        box = self.next_box(resumed)
        self.assertTrue(normalise_breaks(box["text"]).startswith(ENGINE_2008 + "를 설치하지 못했습니다."),
                        box["text"])
        # What the run before the restart installed is found: neither .NET
        # 3.5 nor PowerShell runs again.
        self.assertEqual([p["package"] for p in self.packages()], [])
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDNO, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "question stays open")
        self.ok(self.wait_msgbox(resumed))
        hwnd, _ = self.wait_main_window(resumed)
        sw.SetupWindow(self.session, hwnd).press(sw.CLOSE_BUTTON)
        self.assert_exits(resumed)
        rc, _ = self.session.reg("query", PRODUCT_KEY, "/v", "SetupOption", view=32, check=False)
        self.assertNotEqual(rc, 0, "stored choices not consumed")

    @unittest.skipUnless(NANUM.is_file(), "fonts-nanum not installed")
    def test_program_run_installs_font_and_imports_only_delivered_reg_files(self):
        self.track_installation(FOLDER, sw.setup_exe())
        font = NANUM.read_bytes()
        self.serve(COMMON + "hmfmmuex.ttc", font)
        fonts = self.session.drive_c() / "windows" / "Fonts"
        self.addCleanup(lambda: (fonts / "hmfmmuex.ttc").exists() and (fonts / "hmfmmuex.ttc").unlink())
        self.addCleanup(self.session.reg, "delete", FONTS_KEY, "/v", FONT_VALUE, "/f", view=32,
                        check=False)
        self.addCleanup(self.session.reg, "delete", IMPORTED_KEY, "/f", check=False)
        # Two registry files the program package delivers (one that
        # reg.exe rejects: it has no header), and the owner's registry
        # backup already in the folder.
        setup_file = self.session.served_path("FTP/Update/Sauna/Setup/COrvaltSetup.ini").read_bytes()
        self.assertIn(b"[POS]\r\n", setup_file)
        self.serve("FTP/Update/Sauna/Setup/COrvaltSetup.ini",
                   setup_file.replace(b"[POS]\r\n", b"[POS]\r\na.reg=APP\r\nbroken.reg=APP\r\n", 1))
        self.serve("FTP/Update/Sauna/Setup/a.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\CorvaltE2E]\r\n"
                   "\"Imported\"=\"yes\"\r\n".encode("utf-16"))
        broken = b"[HKEY_CURRENT_USER\\Software\\CorvaltE2E]\r\n\"Broken\"=\"yes\"\r\n"
        self.serve("FTP/Update/Sauna/Setup/broken.reg", broken)
        self.shop.mkdir()
        backup = ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\CorvaltE2E]\r\n"
                  "\"OwnersBackup\"=\"applied\"\r\n").encode("utf-16")
        (self.shop / "owner-backup.reg").write_bytes(backup)
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.POS)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        box = self.wait_msgbox(program, timeout=60)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        log = sorted((self.shop / "Log").glob("Setup_*.log"))[-1].read_bytes().decode("cp949")
        self.ok(box)
        self.assert_exits(program)

        self.assertEqual((fonts / "hmfmmuex.ttc").read_bytes(), font)
        rc, out = self.session.reg("query", FONTS_KEY, view=32, check=False)
        self.assertEqual(rc, 0, out)
        self.assertIn("hmfmmuex.ttc", out)
        # AddFontResourceW loaded one font from the collection file.
        self.assertRegex(log, r"Msg [^<]*<InstallFont\s*> hmfmmuex\.ttc: [1-9][0-9]*\r?\n")
        rc, out = self.session.reg("query", IMPORTED_KEY, "/v", "Imported", check=False)
        self.assertEqual(rc, 0, "a.reg not imported: " + out)
        self.assertFalse((self.shop / "a.reg").exists())
        # The rejected file: kept, with the reason in the log.
        self.assertEqual((self.shop / "broken.reg").read_bytes(), broken)
        self.assertIn("broken.reg: 레지스트리 파일을 가져오지 못해 남겨 둡니다 (종료 코드 1)", log)
        rc, out = self.session.reg("query", IMPORTED_KEY, "/v", "Broken", check=False)
        self.assertNotEqual(rc, 0, "broken.reg applied: " + out)
        # The owner's file: not applied, not touched.
        rc, out = self.session.reg("query", IMPORTED_KEY, "/v", "OwnersBackup", check=False)
        self.assertNotEqual(rc, 0, "owner's backup applied: " + out)
        self.assertEqual((self.shop / "owner-backup.reg").read_bytes(), backup)


if __name__ == "__main__":
    unittest.main()
