"""The installation agency's name and phone come from COrvaltSetup.ini in
the folder the setup is started from, written in the Korean ANSI code page
(949) by older tools or in UTF-8 by newer editors."""

import unittest

import setupwindow as sw
from e2ecase import WineTestCase

AGENCY_FILE = "COrvaltSetup.ini"


class AgencyFieldsTest(WineTestCase):

    def agency_fields(self, file_bytes):
        """Starts the setup with `file_bytes` as the agency file in its
        current folder (None: no file) and reads the two fields."""
        path = self.session.tmp / AGENCY_FILE  # the programs' current folder
        if file_bytes is not None:
            path.write_bytes(file_bytes)
            self.addCleanup(path.unlink)
        program = self.start(sw.setup_exe())
        hwnd, _ = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        fields = [e["text"] for e in window.edits(window.controls(), sw.AGENCY)]
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)
        return fields

    def test_file_in_code_page_949(self):
        text = "[설치대리점]\r\n이름=한빛사우나 설비\r\n전화=02-555-0199\r\n"
        self.assertEqual(self.agency_fields(text.encode("cp949")),
                         ["한빛사우나 설비", "02-555-0199"])

    def test_file_in_utf8(self):
        text = "; 대리점 정보\n[설치대리점]\n전화=031-777-1234\n이름=푸른솔 포스\n"
        self.assertEqual(self.agency_fields(text.encode("utf-8")),
                         ["푸른솔 포스", "031-777-1234"])

    def test_no_file_shows_placeholders(self):
        self.assertEqual(self.agency_fields(None), ["이름", "전화"])


if __name__ == "__main__":
    unittest.main()
