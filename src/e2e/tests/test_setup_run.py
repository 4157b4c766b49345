"""The setup run behind 설치: the engine's licence, the target folder checks
and a run of the installer chain with a stand-in installer (standin.exe,
put into the chain through CORVALT_E2E_RUN)."""

import json
import time
import unittest

import setupwindow as sw
from e2ecase import MSGBOX_CLASS, WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path

LICENCE_TITLE = "Microsoft SQL Server 소프트웨어 사용권 계약서"
LICENCE_CLASS = "TSetupSQLLicenseForm"
# Phrases of the sample licence (src/e2e/server/.../sqllicense.rtf); the
# Korean one is written with \u escapes there.
LICENCE_PHRASES = ["SAMPLE LICENCE TERMS FOR THE TEST UPDATE SERVER",
                   "시험용 사용권 계약서 (견본)"]
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
RESTART_WARNING = ("'%s' 설치에 필요한\n'Microsoft Windows PowerShell'을 설치하는 도중 "
                   "시스템이 재부팅됩니다.\n재부팅 후 설치 프로그램이 자동으로 실행되지 않으면 "
                   "다시 실행하십시오.")
# The engine's installer on Windows 7 under an account other than
# Administrator (the prefix's wineserver runs as root).
ADMINISTRATOR_RULE = ("Windows 7, Windows Vista에서는 'Administrator'로 로그인해야\n"
                      "Microsoft SQL Server를 설치할 수 있습니다.\n"
                      "재부팅 후 로그인 시 'Administrator'를 선택해 주십시오.")
STANDIN_PROGRESS = "시험 프로그램 설치 중..."
STANDIN_CLASS = "CorvaltE2EStandIn"
IDOK = 1
SW_HIDE = 0
STARTF_USESHOWWINDOW = 1


def standin_exe():
    return exe_from_env("E2E_STANDIN_EXE")


class SetupRunTest(WineTestCase):

    def open_window(self, env=None):
        self.program = self.start(sw.setup_exe(), env=env)
        hwnd, self.pid = self.wait_main_window(self.program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        return window

    def ok_box(self, expected):
        box = self.wait_msgbox(self.program)
        self.assertEqual(normalise_breaks(box["text"]), expected)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK,
                            "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
        return box

    def test_declining_the_licence_drops_the_engine(self):
        window = self.open_window()
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        state = window.wait_for({"boxes": {sw.DATABASE: 1}, "setup enabled": True})
        self.assertTrue(state["setup enabled"], "2014 engine chosen, 설치 disabled")
        window.press(sw.SETUP_BUTTON)

        hwnd, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.assertEqual(self.session.windows(hwnd=hwnd)[0]["class"], LICENCE_CLASS)
        self.session.screenshot("licence-dialog", hwnd=hwnd)
        controls = self.session.dump(hwnd=hwnd)
        rich = [c for c in controls if c["class"] == "RichEdit20W"]
        self.assertEqual(len(rich), 1, "licence dialog without its RichEdit")
        text = normalise_breaks(rich[0]["text"])
        for phrase in LICENCE_PHRASES:
            self.assertIn(phrase, text)
        self.assertNotIn("\\rtf", text, "RTF source shown instead of the text")
        self.assertNotIn("\\u", text, "RTF escapes left in the text")
        buttons = {c["text"]: c["id"] for c in controls if c["class"] == "Button"}
        self.assertEqual(buttons, {"동의": 1, "동의 안 함": 2})

        self.session.driver("press", "--hwnd", hwnd, "--button", "동의 안 함",
                            "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=hwnd), "licence dialog stays open")
        state = window.wait_for({"boxes": {sw.ENGINE: 0}})
        self.assertEqual(state["boxes"][sw.ENGINE], 0, "engine still ticked")
        self.assertEqual(state["boxes"][sw.DATABASE], 0, "database still ticked")

    def open_licence(self, window):
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        window.wait_for({"boxes": {sw.ENGINE: 1, sw.DATABASE: 1}, "setup enabled": True})
        window.press(sw.SETUP_BUTTON)
        hwnd, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        return hwnd

    def test_licence_keys_and_close_box(self):
        # Escape and the title bar's close box disagree; Enter presses the
        # default button, which agrees. Nothing has looked for PowerShell
        # here, so a run that kept the 2014 engine first warns about the
        # PowerShell restart, then the engine's installer refuses the root
        # account on Windows 7 and the run stops; one that dropped the
        # engine goes straight to its end.
        folder = self.session.drive_c() / "LicenceRun"
        self.track_installation("LicenceRun", sw.setup_exe())
        for way, agreed in (("escape", False), ("close box", False), ("enter", True)):
            with self.subTest(way=way):
                window = self.open_window()
                window.set_folder("C:\\LicenceRun")
                hwnd = self.open_licence(window)
                if way == "close box":
                    self.session.driver("close", "--hwnd", hwnd, "--timeout", 5)
                else:
                    self.session.driver("key", "--hwnd", hwnd, "--key", way, "--timeout", 5)
                self.assertTrue(self.session.gone(hwnd=hwnd), "licence dialog stays open")
                if agreed:
                    self.ok_box(RESTART_WARNING % sw.ENGINE_2014)
                    self.ok_box(ADMINISTRATOR_RULE)
                    state = window.wait_for({"close enabled": True})
                    self.assertTrue(state["close enabled"], "window left locked")
                    self.assertEqual(state["boxes"][sw.ENGINE], 1, "engine box changed")
                    self.assertTrue(folder.is_dir(), "folder not made")
                    window.press(sw.CLOSE_BUTTON)
                    self.assert_exits(self.program)
                    continue
                box = self.wait_msgbox(self.program)
                self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
                # The database files need the engine and go with it.
                self.assertEqual(folder.is_dir(), agreed, "folder made: %s" % folder.is_dir())
                self.press_and_watch(self.program, box["pid"], box["hwnd"], "--id", IDOK)

    def test_forbidden_and_missing_folders(self):
        window = self.open_window()
        window.tick(sw.POS)
        # Each refusal names the folder as typed and the real reason; other
        # ways of writing the Windows folder are refused alike.
        in_windows = "\nWindows 폴더이거나 그 안의 폴더입니다."
        cases = [("C:\\windows", "C:\\windows 폴더에는 설치할 수 없습니다." + in_windows),
                 ("C:\\\\windows.\\", "C:\\\\windows.\\ 폴더에는 설치할 수 없습니다." + in_windows),
                 ("c:\\PROGRAM FILES\\", "c:\\PROGRAM FILES\\ 폴더에는 설치할 수 없습니다.\nProgram Files 폴더입니다."),
                 ("", "설치 폴더를 지정하십시오.")]
        for folder, message in cases:
            with self.subTest(folder=folder):
                window.set_folder(folder)
                window.press(sw.SETUP_BUTTON)
                self.ok_box(message)
                state = window.wait_for({"close enabled": True})
                self.assertTrue(state["close enabled"], "window left locked")
                self.assertEqual(state["folder"], folder)
        self.assertTrue(self.program.running())
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(self.program)

    def test_run_waits_for_a_hidden_installer(self):
        record = self.session.tmp / "standin-record.json"
        done = self.session.tmp / "standin-record.json.done"
        release = self.session.tmp / "standin-record.json.release"
        shop = self.session.drive_c() / "Shop"
        self.track_installation("Shop", sw.setup_exe())
        for f in (record, done, release):
            self.addCleanup(lambda f=f: f.exists() and f.unlink())
        # The stand-in holds until released (at most 20 s): its parameters
        # carry spaces, quotes and a shell metacharacter.
        parameters = '%s 20000 /quiet "a b" x&y' % windows_path(record)
        window = self.open_window(env={
            "CORVALT_E2E_RUN": "%s|%s" % (windows_path(standin_exe()), parameters)})

        controls = window.controls()
        title = window.control(controls, sw.PROGRESS_TITLE, "Static", hidden=True)
        progress = [c for c in controls if c["parent"] == title["parent"]
                    and c["class"] == "Static" and c["hwnd"] != title["hwnd"]]
        self.assertEqual(len(progress), 1, "progress label not found")
        setup = window.control(controls, sw.SETUP_BUTTON, "Button")
        close = window.control(controls, sw.CLOSE_BUTTON, "Button")

        window.tick(sw.POS)
        window.set_folder("C:\\Shop")
        window.press(sw.SETUP_BUTTON)
        deadline = time.monotonic() + self.wait_timeout
        while not record.exists():
            self.assertLess(time.monotonic(), deadline, "stand-in never started\n  %s"
                            % self.describe_screen())
            time.sleep(0.05)

        # While the stand-in runs the window is locked but answers.
        self.session.driver("wait", "--hwnd", window.hwnd, "--idle", "--timeout", 5)
        label = self.session.dump(hwnd=window.hwnd, control_id=progress[0]["id"])[0]
        self.assertEqual((label["text"], label["visible"]), (STANDIN_PROGRESS, True))
        for button in (setup, close):
            now = self.session.dump(hwnd=window.hwnd, control_id=button["id"])[0]
            self.assertFalse(now["enabled"], "%s enabled during the run" % button["text"])
        # The progress bar belongs to downloads; the version check's download
        # at start-up is over, so it is hidden on the shown panel.
        bars = [c for c in controls if c["class"].lower() == "msctls_progress32"]
        self.assertEqual(len(bars), 1, "progress bar not found")
        bar = self.session.dump(hwnd=window.hwnd, control_id=bars[0]["id"])[0]
        self.assertFalse(bar["visible"], "progress bar shown while no download runs")
        self.session.screenshot("setup-run", hwnd=window.hwnd)
        shown = [w for w in self.session.windows()
                 if w["class"] in (STANDIN_CLASS, MSGBOX_CLASS)]
        self.assertEqual(shown, [], "windows shown while the stand-in runs")
        self.assertFalse(done.exists(), "the stand-in ended before the checks")

        started = json.loads(record.read_text(encoding="utf-8"))
        self.assertTrue(started["commandLine"].endswith(" " + parameters),
                        started["commandLine"])
        self.assertEqual(started["arguments"][1:],
                         [windows_path(record), "20000", "/quiet", "a b", "x&y"])
        self.assertTrue(started["startupFlags"] & STARTF_USESHOWWINDOW)
        self.assertEqual(started["showWindow"], SW_HIDE)
        self.assertFalse(started["windowShown"], "stand-in window was shown")

        # Let it go: the completion notice must come after it has ended.
        release.write_text("")
        deadline = time.monotonic() + self.wait_timeout
        while True:
            boxes = self.session.windows(cls=MSGBOX_CLASS)
            if boxes:
                self.assertTrue(done.exists(), "notice shown before the stand-in ended")
                break
            self.assertLess(time.monotonic(), deadline, "no notice after the run")
            time.sleep(0.05)
        box = self.wait_msgbox(self.program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        self.assertTrue(shop.is_dir(), "C:\\Shop not created")
        self.press_and_watch(self.program, box["pid"], box["hwnd"], "--id", IDOK)

    def test_close_during_the_last_installer_claims_no_completion(self):
        # The stand-in is the last installer of the run; the window is closed
        # while it runs. The program ends once the stand-in has ended, and
        # claims no completion.
        record = self.session.tmp / "standin-close.json"
        done = self.session.tmp / "standin-close.json.done"
        release = self.session.tmp / "standin-close.json.release"
        self.track_installation("Shop", sw.setup_exe())
        for f in (record, done, release):
            self.addCleanup(lambda f=f: f.exists() and f.unlink())
        window = self.open_window(env={
            "CORVALT_E2E_RUN": "%s|%s 20000" % (windows_path(standin_exe()), windows_path(record))})
        window.tick(sw.POS)
        window.set_folder("C:\\Shop")
        window.press(sw.SETUP_BUTTON)
        deadline = time.monotonic() + self.wait_timeout
        while not record.exists():
            self.assertLess(time.monotonic(), deadline, "stand-in never started\n  %s"
                            % self.describe_screen())
            time.sleep(0.05)
        self.session.driver("close", "--hwnd", window.hwnd, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=window.hwnd), "window stays open")
        self.assertFalse(done.exists(), "the stand-in ended before the close")
        release.write_text("")
        deadline = time.monotonic() + self.exit_timeout
        while self.program.running():
            boxes = self.session.windows(cls=MSGBOX_CLASS)
            self.assertEqual(boxes, [], "box after the close\n  %s" % self.describe_screen())
            self.assertLess(time.monotonic(), deadline, "program still running")
            time.sleep(0.05)
        self.assertTrue(done.exists(), "the program ended before its installer")
        logs = list((self.session.drive_c() / "Shop" / "Log").glob("Setup_*.log"))
        self.assertEqual(len(logs), 1, logs)
        self.assertNotIn(DONE_TEXT, logs[0].read_bytes().decode("cp949"))

    def test_standin_records_a_shown_window(self):
        # The record above can tell hidden from shown: started plainly, the
        # stand-in shows its window.
        record = self.session.tmp / "standin-plain.json"
        self.addCleanup(lambda: record.exists() and record.unlink())
        done = self.session.tmp / "standin-plain.json.done"
        self.addCleanup(lambda: done.exists() and done.unlink())
        program = self.start(standin_exe(), [windows_path(record), "0"])
        self.assertEqual(self.assert_exits(program), 0)
        started = json.loads(record.read_text(encoding="utf-8"))
        self.assertTrue(started["windowShown"], started)
        self.assertNotEqual(started["cmdShow"], SW_HIDE)
        self.assertTrue(done.exists())


if __name__ == "__main__":
    unittest.main()
