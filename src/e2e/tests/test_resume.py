"""Resume after a restart: choices stored in the registry before Windows
restarted make the next start run the setup at once, and are used once."""

import shutil
import unittest

import setupwindow as sw
from e2ecase import WineTestCase
from harness import normalise_breaks

PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
POS_ONLY = "0100  0 0  00"
# The engine, item 1 of the list (2014 on Wine's Windows 7 SP1), alone.
ENGINE_ONLY = "000  0110  00"
LICENCE_TITLE = "Microsoft SQL Server 소프트웨어 사용권 계약서"
IDOK, IDNO = 1, 7
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
ADMINISTRATOR_RULE = ("Windows 7, Windows Vista에서는 'Administrator'로 로그인해야\n"
                      "Microsoft SQL Server를 설치할 수 있습니다.\n"
                      "재부팅 후 로그인 시 'Administrator'를 선택해 주십시오.")
VERSION_URL = "/FTP/Update/Common/Setup/SetupVersion.ini"


class ResumeTest(WineTestCase):

    def stored(self, name):
        rc, out = self.session.reg("query", PRODUCT_KEY, "/v", name, view=32,
                                   check=False)
        return rc == 0 and name in out

    def keep_registry(self):
        # Leave the registry as found: drop the vendor key if this made it.
        vendor = PRODUCT_KEY.rsplit("\\", 1)[0]
        made = self.session.reg("query", vendor, view=32, check=False)[0] != 0
        self.addCleanup(self.session.reg, "delete", vendor if made else PRODUCT_KEY,
                        "/f", view=32, check=False)

    def store(self, option, folder):
        self.session.reg("add", PRODUCT_KEY, "/v", "SetupOption", "/d", option,
                         "/f", view=32)
        self.session.reg("add", PRODUCT_KEY, "/v", "SetupFolder", "/d", folder,
                         "/f", view=32)

    def test_stored_choices_run_the_setup_without_a_click(self):
        self.keep_registry()
        shop = self.session.drive_c() / "Resumed"
        self.track_installation("Resumed", sw.setup_exe())
        self.store(POS_ONLY, "C:\\Resumed\\")
        self.assertTrue(self.stored("SetupOption") and self.stored("SetupFolder"))
        requests = len(self.session.server_requests())

        program = self.start(sw.setup_exe())
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        # The window behind the notice holds the stored choices. (The run
        # starts while the window is being shown, so it may still be hidden.)
        main = self.session.windows(title=sw.SETUP_TITLE, not_cls=sw.MSGBOX_CLASS,
                                    hidden=True)
        self.assertEqual(len(main), 1, "no main window behind the notice")
        window = sw.SetupWindow(self.session, main[0]["hwnd"], hidden=True)
        state = window.state()
        self.assertEqual(state["boxes"], {sw.BACK_OFFICE: 0, sw.POS: 1, sw.VAN: 0,
                                          sw.ENGINE: 0, sw.DATABASE: 0})
        self.assertEqual(state["folder"], "C:\\Resumed\\")
        self.assertTrue(shop.is_dir(), "stored folder not created")
        self.assertFalse(any(r[1] == VERSION_URL for r in
                             self.session.server_requests()[requests:]),
                         "a resumed run checked the setup version")

        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", 1)
        self.assertFalse(self.stored("SetupOption"), "SetupOption left behind")
        self.assertFalse(self.stored("SetupFolder"), "SetupFolder left behind")


    def test_stored_engine_asks_for_the_licence_again(self):
        self.keep_registry()
        self.track_installation("Resumed", sw.setup_exe())
        self.store(ENGINE_ONLY, "C:\\Resumed\\")
        program = self.start(sw.setup_exe())
        hwnd, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", hwnd, "--button", "동의", "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=hwnd), "licence dialog stays open")
        # No inventory before a resumed run: PowerShell counts as missing.
        box = self.wait_msgbox(program)
        self.assertIn("'%s' 설치에 필요한" % sw.ENGINE_2014, normalise_breaks(box["text"]))
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
        # The engine's installer refuses the root account on Windows 7: the
        # run stops there, the stored choices are used up all the same.
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), ADMINISTRATOR_RULE)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
        self.assertFalse(self.stored("SetupOption"), "SetupOption left behind")
        hwnd, _ = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_for({"close enabled": True})["close enabled"],
                        "window left locked")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)

    def test_stored_folder_other_than_the_earlier_one_asks_and_no_stops(self):
        self.keep_registry()
        earlier = self.session.drive_c() / "Earlier"
        other = self.session.drive_c() / "Other"  # gets the log lines of the question
        for d in (earlier, other):
            self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        earlier.mkdir()
        (earlier / "RudivEVI.exe").write_bytes(b"MZ")
        self.session.reg("add", PRODUCT_KEY, "/v", "SaunaPath", "/d", "C:\\Earlier\\",
                         "/f", view=32)
        self.store(POS_ONLY, "C:\\Other\\")

        program = self.start(sw.setup_exe())
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]),
                         "코르발트포스 사우나 프로그램이 다음 폴더에 설치되어 있었습니다.\n"
                         "(C:\\Earlier\\)\n\n설치 폴더를 변경하시겠습니까?")
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDNO, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "question stays open")
        # No: the earlier folder is back and the run waits for the button.
        hwnd, _ = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        state = window.wait_for({"folder": "C:\\Earlier\\", "close enabled": True})
        self.assertEqual(state["folder"], "C:\\Earlier\\")
        self.assertEqual(state["boxes"][sw.POS], 1)
        self.assertTrue(state["close enabled"])
        self.session.driver("wait", "--hwnd", hwnd, "--idle", "--timeout", 5)
        self.assertEqual([w for w in self.session.windows(pid=box["pid"])
                          if w["class"] == sw.MSGBOX_CLASS], [], "a run went on")
        self.assertFalse(self.stored("SetupOption"), "SetupOption left behind")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)


if __name__ == "__main__":
    unittest.main()
