"""The setup version check at start-up, against the session's update server:
a newer setup registered there ends this one with a notice."""

import unittest
from datetime import datetime, timezone

import setupwindow as sw
from e2ecase import MSGBOX_CLASS, WineTestCase
from harness import normalise_breaks

VERSION_FILE = "FTP/Update/Common/Setup/SetupVersion.ini"
VERSION_URL = "/" + VERSION_FILE
OWN_VERSION = "2026.12.15.1"
HOMEPAGE = "www.sauna-test.example"


def new_version_text(homepage):
    return ("CorvaltPOS Sauna Setup 새 버전이 등록되었습니다.\n"
            "코르발트포스 홈페이지(%s)에서 새 버전을 다운로드 받은 후 설치 하십시오."
            % homepage)


class VersionCheckTest(WineTestCase):

    def fetched_version_file(self):
        return [r for r in self.session.server_requests()
                if r[0] == "GET" and r[1] == VERSION_URL and r[2] == 200]

    def expect_new_version_notice(self):
        before = len(self.fetched_version_file())
        program = self.start(sw.setup_exe(),
                             env={"CORVALT_HOMEPAGE_ADDRESS": HOMEPAGE})
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), new_version_text(HOMEPAGE))
        self.assertEqual(len(self.fetched_version_file()), before + 1,
                         "the version file was not fetched from the test server")
        self.assertEqual(self.session.windows(title=sw.SETUP_TITLE,
                                              not_cls=MSGBOX_CLASS), [],
                         "the main window is open next to the notice")
        return program, box

    def test_newer_version_ends_the_program(self):
        self.serve(VERSION_FILE, "2099.01.01.1\r\n")
        program, box = self.expect_new_version_notice()
        self.session.screenshot("new-version", hwnd=box["hwnd"])
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", 1)

    def test_newer_version_with_a_date_before_1980(self):
        # A server time that file dates cannot hold must not hide the notice.
        self.serve(VERSION_FILE, "2027.01.05.1\r\n",
                   mtime=datetime(1975, 6, 1, tzinfo=timezone.utc))
        program, box = self.expect_new_version_notice()
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", 1)

    def test_same_version_keeps_the_window(self):
        path = self.session.served_path(VERSION_FILE)
        self.assertEqual(path.read_text().splitlines()[0], OWN_VERSION)
        before = len(self.fetched_version_file())
        program = self.start(sw.setup_exe(),
                             env={"CORVALT_HOMEPAGE_ADDRESS": HOMEPAGE})
        hwnd, pid = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        self.assertEqual(len(self.fetched_version_file()), before + 1,
                         "the version file was not fetched from the test server")
        self.assert_only_window(pid, hwnd)
        window.press(sw.CLOSE_BUTTON)
        self.assertTrue(self.session.gone(hwnd=hwnd, timeout=self.exit_timeout),
                        "main window still open after 닫기")
        self.assert_exits(program)


if __name__ == "__main__":
    unittest.main()
