"""The UI driver's own tests, against the stand-in window fake_setup.exe
(E2E_FIXTURE_EXE). The stand-in writes every notification it receives into
its status line (control 1099), so these tests see whether an action really
reached the window, not only that the driver said so."""

import json
import time
import unittest

from e2ecase import MSGBOX_CLASS, SETUP_TITLE, WineTestCase, exe_from_env

FIXTURE_CLASS = "E2EFixtureSetupWindow"
STATUS_ID = 1099


def fixture_exe():
    return exe_from_env("E2E_FIXTURE_EXE")


class UiDriverTest(WineTestCase):

    def open_main(self, lang="ko"):
        self.program = self.start(fixture_exe(), lang=lang)
        self.hwnd, self.pid = self.wait_main_window(self.program)
        return self.hwnd

    def drive(self, *args, **kw):
        return self.session.driver(*args, **kw)

    def controls(self):
        return {c["id"]: c for c in self.session.dump(hwnd=self.hwnd)}

    def wait_status(self, expected, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            status = self.controls()[STATUS_ID]["text"]
            if status == expected or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(status, expected, "the window did not get the event")

    # ------------------------------------------------------------ reading

    def test_dump_reports_controls(self):
        self.open_main()
        c = self.controls()
        self.assertEqual(len(c), 17)
        self.assertEqual(c[1001]["kind"], "autocheckbox")
        self.assertEqual(c[1001]["checked"], 0)
        self.assertEqual(c[1002]["class"], "Static")
        self.assertEqual(c[1002]["text"], "코르발트포스 사우나 관리 프로그램")
        self.assertIs(c[1002]["notify"], True)
        self.assertIs(c[STATUS_ID]["notify"], False)
        self.assertEqual(c[1002]["rect"], [42, 22, 402, 42])
        self.assertEqual(c[1011]["items"][0], "주문 전용 POS (DB 설치 불필요)")
        self.assertEqual(len(c[1011]["items"]), 3)
        self.assertEqual(c[1011]["selected"], 0)
        self.assertEqual(c[1011]["text"], c[1011]["items"][0])
        self.assertEqual(len(c[1021]["items"]), 13)
        self.assertEqual(c[1021]["selected"], -1)
        self.assertEqual(c[1021]["classIndex"], 1)
        self.assertEqual(c[1031]["text"], "C:\\CorvaltPOS")
        self.assertEqual((c[1]["kind"], c[1]["text"]), ("defpush", "설치"))
        self.assertEqual((c[2]["kind"], c[2]["text"]), ("push", "닫기"))
        self.assertTrue(all(x["enabled"] and x["visible"] for x in c.values()))
        self.assertIsNone(c[1]["checked"])

        tsv = self.drive("dump", "--hwnd", self.hwnd, "--tsv").stdout.splitlines()
        self.assertEqual(len(tsv), 17)
        row = tsv[9].split("\t")
        self.assertEqual(row[2:8], ["1021", "ComboBox", "1", "1", "-", "-1"])
        self.assertEqual(row[9].split("|")[0], "DAOU (다우데이타)")

    def test_dump_narrowed_to_id_or_class(self):
        self.open_main()
        full = self.controls()
        one = self.session.dump(hwnd=self.hwnd, control_id=1021)
        self.assertEqual(one, [full[1021]])
        combos = self.session.dump(hwnd=self.hwnd, control_class="combobox")
        self.assertEqual(combos, [c for c in full.values()
                                  if c["class"].lower() == "combobox"])
        self.assertEqual(self.session.dump(hwnd=self.hwnd, control_id=4242), [])

    def test_wait_prints_window_and_pid(self):
        self.open_main()
        listed = self.session.windows(title=SETUP_TITLE)
        self.assertEqual([(w["hwnd"], w["pid"], w["class"]) for w in listed],
                         [(self.hwnd, self.pid, FIXTURE_CLASS)])
        out = self.drive("wait", "--class", FIXTURE_CLASS).stdout.split()
        self.assertEqual(out, [self.hwnd, str(self.pid)])

    def test_time_outs_give_exit_code_2(self):
        self.open_main()
        for args in (["wait", "--title", "no such window"],
                     ["msgbox", "--title", SETUP_TITLE],
                     ["gone", "--hwnd", self.hwnd],
                     ["press", "--hwnd", self.hwnd, "--button", "없는 단추"]):
            r = self.drive(*args, "--timeout", 0.5, check=False)
            self.assertEqual(r.rc, 2, args)
            self.assertIn("uidriver:", r.stderr)
            self.assertLess(r.seconds, 10, args)

    def test_bad_command_lines_give_exit_code_1(self):
        for args in (["frobnicate"], ["press", "--title"], ["select", "--item", "x"],
                     ["wait", "--timeout", "soon"]):
            self.assertEqual(self.drive(*args, check=False).rc, 1, args)

    def test_text_round_trips(self):
        # Also under the programs' locales: Wine decodes the command line
        # with the Unix locale's character set.
        words = ["설치 폴더", 'quote " and \\ back', "탭\there"]
        for lang in (None, "ko", "en"):
            out = self.drive("echo", *words, lang=lang).stdout
            self.assertEqual(json.loads(out), words, lang)

    def test_language_follows_lc_all(self):
        ko = json.loads(self.drive("sysinfo", lang="ko").stdout)
        en = json.loads(self.drive("sysinfo", lang="en").stdout)
        self.assertEqual((ko["systemLangId"], ko["acp"]), (0x412, 949))
        self.assertEqual((en["systemLangId"], en["acp"]), (0x409, 1252))

    # ------------------------------------------------------------- acting

    def test_click_label_with_the_mouse(self):
        self.open_main()
        self.drive("click", "--hwnd", self.hwnd, "--text",
                   "코르발트포스 사우나 관리 프로그램")
        self.wait_status("STN_CLICKED 1002")
        self.assertEqual(self.controls()[1001]["checked"], 1)

    def test_click_label_by_notification(self):
        self.open_main()
        self.drive("click", "--hwnd", self.hwnd, "--text", "VAN 모듈",
                   "--how", "notify")
        self.wait_status("STN_CLICKED 1020")

    def test_click_label_through_input_queue(self):
        self.open_main()
        self.drive("click", "--hwnd", self.hwnd, "--id", 1004, "--how", "input")
        self.wait_status("STN_CLICKED 1004")
        self.assertEqual(self.controls()[1003]["checked"], 1)

    def test_click_on_plain_static_reaches_parent(self):
        # Without SS_NOTIFY a static is transparent to the mouse; the click
        # lands on the window behind it, at the label's centre.
        self.program_env = {"E2E_FIXTURE_FAULT": "label-no-notify"}
        self.open_main()
        self.drive("click", "--hwnd", self.hwnd, "--text", "DB 엔진")
        self.wait_status("WM_LBUTTONUP 70 128")

    def test_check_box_on_and_off(self):
        self.open_main()
        self.assertEqual(self.drive("check", "--hwnd", self.hwnd, "--id", 1003)
                         .stdout.strip(), "clicked")
        self.wait_status("BN_CLICKED 1003 1")
        self.assertEqual(self.drive("check", "--hwnd", self.hwnd, "--id", 1003)
                         .stdout.strip(), "unchanged")
        self.drive("check", "--hwnd", self.hwnd, "--id", 1003, "--state", "off")
        self.wait_status("BN_CLICKED 1003 0")
        r = self.drive("check", "--hwnd", self.hwnd, "--text", "설치", check=False)
        self.assertEqual(r.rc, 3)

    def test_select_combo_item(self):
        self.open_main()
        out = self.drive("select", "--hwnd", self.hwnd, "--combo-index", 1,
                         "--item", 4).stdout
        self.assertEqual(json.loads(out), "KSNET (케이에스넷)")
        self.wait_status("CBN_SELCHANGE 1021 4")
        self.assertEqual(self.controls()[1021]["selected"], 4)
        self.drive("select", "--hwnd", self.hwnd, "--id", 1011,
                   "--item-text", "SQL Server 2005 Express")
        self.wait_status("CBN_SELCHANGE 1011 1")
        r = self.drive("select", "--hwnd", self.hwnd, "--combo-index", 1,
                       "--item", 13, check=False)
        self.assertEqual(r.rc, 3)
        self.assertEqual(self.controls()[1021]["selected"], 4)

    def test_type_into_edit(self):
        self.open_main()
        value = "한빛 대리점 & Co"
        self.drive("settext", "--hwnd", self.hwnd, "--edit-index", 1,
                   "--value", value)
        self.assertEqual(self.controls()[1041]["text"], value)
        self.wait_status("EN_CHANGE 1041 " + value)

    def test_press_returns_while_a_modal_box_is_open(self):
        self.open_main()
        r = self.drive("press", "--hwnd", self.hwnd, "--button", "설치")
        self.assertLess(r.seconds, 5)
        box = self.wait_msgbox(self.program)
        self.assertEqual(box["text"], "설치를 시작하시겠습니까?")
        self.assertEqual([b["id"] for b in box["buttons"]], [6, 7])
        self.drive("press", "--hwnd", box["hwnd"], "--button", "아니요")
        self.assertTrue(self.session.gone(hwnd=box["hwnd"], timeout=5))
        self.wait_status("install no")

    def test_close_ends_program(self):
        self.open_main()
        self.drive("close", "--title", SETUP_TITLE, "--not-class", MSGBOX_CLASS)
        self.assertTrue(self.session.gone(hwnd=self.hwnd, timeout=10))
        self.assert_exits(self.program)

    def test_message_box_buttons_in_english(self):
        program = self.start(fixture_exe(), lang="en")
        box = self.wait_msgbox(program)
        self.assertEqual(box["buttons"], [{"id": 1, "text": "OK"}])
        self.assertEqual(box["title"], SETUP_TITLE)
        self.drive("press", "--hwnd", box["hwnd"], "--button", "OK")
        self.assertEqual(self.assert_exits(program), 1)


if __name__ == "__main__":
    unittest.main()
