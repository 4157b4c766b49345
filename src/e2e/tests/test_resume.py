"""Resume after a restart: choices stored in the registry before Windows
restarted make the next start run the setup at once, and are used once."""

import unittest

import setupwindow as sw
from e2ecase import WineTestCase
from harness import normalise_breaks

PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
POS_ONLY = "0100  0 0  00"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
VERSION_URL = "/FTP/Update/Common/Setup/SetupVersion.ini"


class ResumeTest(WineTestCase):

    def stored(self, name):
        rc, out = self.session.reg("query", PRODUCT_KEY, "/v", name, view=32,
                                   check=False)
        return rc == 0 and name in out

    def test_stored_choices_run_the_setup_without_a_click(self):
        # Leave the registry as found: drop the vendor key if this made it.
        vendor = PRODUCT_KEY.rsplit("\\", 1)[0]
        made = self.session.reg("query", vendor, view=32, check=False)[0] != 0
        self.addCleanup(self.session.reg, "delete", vendor if made else PRODUCT_KEY,
                        "/f", view=32, check=False)
        shop = self.session.drive_c() / "Resumed"
        self.track_installation("Resumed", sw.setup_exe())
        self.session.reg("add", PRODUCT_KEY, "/v", "SetupOption", "/d", POS_ONLY,
                         "/f", view=32)
        self.session.reg("add", PRODUCT_KEY, "/v", "SetupFolder", "/d",
                         "C:\\Resumed\\", "/f", view=32)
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


if __name__ == "__main__":
    unittest.main()
