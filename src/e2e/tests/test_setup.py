"""How the setup program starts, as a person at a Korean or English Windows
PC meets it. E2E_SETUP_EXE names the x86_64 build to run under Wine."""

import shutil
import unittest

from e2ecase import MSGBOX_CLASS, SETUP_TITLE, WineTestCase
from setupwindow import setup_exe
from harness import colours, normalise_breaks, without_mnemonic

ENGINE_FIRST = "주문 전용 POS (DB 설치 불필요)"
VAN_FIRST = "DAOU (다우데이타)"
VAN_COUNT = 13

# Texts a person must find on the main window (buttons, labels, components).
MAIN_WINDOW_TEXTS = [
    "설치", "닫기", "DB 엔진", "VAN 모듈", "설치 폴더", "설치대리점",
    "코르발트포스 사우나 관리 프로그램",
    "코르발트포스 사우나 POS 프로그램",
    "코르발트포스 사우나 데이터베이스 파일",
]

NOT_KOREAN = ("This setup program can only be run in Microsoft Windows "
              "KOREAN Version.")
UNINSTALL_QUESTION = "코르발트포스 사우나 프로그램을 제거하시겠습니까?"
KCP_LOCKED = ("KCP (NHN한국사이버결제) 전용 프로그램이 설치된 POS입니다.\n"
              "해당 VAN 전용 설치 프로그램을 실행하여 주십시오.")

VAN_LOCK_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Audio"

IDOK, IDNO = 1, 7


class SetupStartTest(WineTestCase):

    def test_korean_start_shows_main_window(self):
        program = self.start(setup_exe(), lang="ko")
        hwnd, _ = self.wait_main_window(program)

        shot = self.session.screenshot("korean-start", hwnd=hwnd)
        # An empty X screen is one colour; a drawn window with text many.
        self.assertGreater(colours(shot), 16, "screenshot looks empty: %s" % shot)

        controls = self.session.dump(hwnd=hwnd)
        visible = [c for c in controls if c["visible"]]
        texts = {without_mnemonic(c["text"]) for c in visible}
        missing = [t for t in MAIN_WINDOW_TEXTS if t not in texts]
        self.assertEqual(missing, [], "texts not on the main window; it shows %s"
                         % sorted(texts))

        combos = [c for c in visible if c["class"].lower() == "combobox"]
        engines = [c for c in combos if c["items"][:1] == [ENGINE_FIRST]]
        self.assertEqual(len(engines), 1, "engine combo box (first item %r) "
                         "not found among %s" % (ENGINE_FIRST,
                                                 [c["items"][:1] for c in combos]))
        self.assertEqual(engines[0]["selected"], 0)

        vans = [c for c in combos if c["items"][:1] == [VAN_FIRST]]
        self.assertEqual(len(vans), 1, "VAN combo box (first item %r) not found "
                         "among %s" % (VAN_FIRST, [c["items"][:1] for c in combos]))
        self.assertEqual(len(vans[0]["items"]), VAN_COUNT, vans[0]["items"])
        self.assertEqual(vans[0]["selected"], -1, "VAN combo box has a selection")

        self.session.driver("press", "--hwnd", hwnd, "--button", "닫기",
                            "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=hwnd, timeout=self.exit_timeout),
                        "main window still open after 닫기")
        self.assert_exits(program)

    def test_english_windows_is_refused(self):
        program = self.start(setup_exe(), lang="en")
        box = self.wait_msgbox(program)
        self.assertEqual(box["title"], SETUP_TITLE)
        self.assertEqual(normalise_breaks(box["text"]), NOT_KOREAN)
        self.assertEqual(self.session.windows(title=SETUP_TITLE,
                                              not_cls=MSGBOX_CLASS), [],
                         "a main window is open next to the refusal")
        self.assert_only_window(box["pid"], box["hwnd"])
        self.session.screenshot("english-refusal", hwnd=box["hwnd"])
        self.press_and_watch(program, box["pid"], box["hwnd"], "--button", "OK")

    def test_uninstall_question_answered_no(self):
        folder = self.session.drive_c() / "CorvaltPOS"
        folder.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        program = self.start(setup_exe(), ["/UNINSTALL", "C:\\CorvaltPOS"],
                             lang="en")
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), UNINSTALL_QUESTION)
        self.assertIn(IDNO, [b["id"] for b in box["buttons"]], box["buttons"])
        self.assert_only_window(box["pid"], box["hwnd"])
        self.session.screenshot("uninstall-question", hwnd=box["hwnd"])
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDNO)
        self.assertTrue(folder.exists(), "answering No removed the folder")

    def test_pos_locked_to_kcp_is_refused(self):
        self.session.reg("add", VAN_LOCK_KEY, "/v", "SNV", "/t", "REG_DWORD",
                         "/d", "3", "/f", view=32)
        self.addCleanup(self.session.reg, "delete", VAN_LOCK_KEY, "/v", "SNV",
                        "/f", view=32, check=False)
        rc, out = self.session.reg("query", VAN_LOCK_KEY, "/v", "SNV", view=32)
        self.assertIn("0x3", out)

        program = self.start(setup_exe(), lang="ko")
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), KCP_LOCKED)
        self.assertEqual(self.session.windows(title=SETUP_TITLE,
                                              not_cls=MSGBOX_CLASS), [],
                         "a main window is open next to the VAN lock notice")
        self.session.screenshot("kcp-locked", hwnd=box["hwnd"])
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)


if __name__ == "__main__":
    unittest.main()
