"""Choosing components on the main window: boxes, their labels and the
lists, and what they enable."""

import unittest

import setupwindow as sw
from e2ecase import WineTestCase, windows

# The engines each Windows version offers, in the list's order.
ENGINES = {
    "winxp": [sw.ENGINE_NONE, sw.ENGINE_2008R2, sw.ENGINE_2005, sw.ENGINE_2000],
    "win7": [sw.ENGINE_NONE, sw.ENGINE_2014, sw.ENGINE_2008R2, sw.ENGINE_2005],
    "win10": [sw.ENGINE_NONE, sw.ENGINE_2014],
}


class ChoicesWindow(WineTestCase):
    """Opens, reads and closes the main window (no tests of its own)."""

    def open_window(self):
        self.program = self.start(sw.setup_exe())
        window = sw.SetupWindow.opened(self, self.program)
        return window

    def close_window(self, window):
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(self.program)

    def expect(self, window, wanted, what):
        state = window.wait_for(wanted)
        for key, value in wanted.items():
            have = state[key]
            if isinstance(value, dict):
                have = {k: have.get(k) for k in value}
            self.assertEqual(have, value, "%s: %s" % (what, key))
        return state


class ChoicesTest(ChoicesWindow):

    def test_van_and_program_choices(self):
        window = self.open_window()
        self.assertEqual(window.state()["van"], -1)

        window.tick(sw.VAN)
        self.expect(window, {
            "boxes": {sw.VAN: 1},
            "van list enabled": True,
            "van": 0,
            "folder enabled": True,
            "setup enabled": True,
        }, "VAN 모듈 ticked")
        window.tick(sw.VAN, on=False)
        self.expect(window, {
            "boxes": {sw.VAN: 0},
            "van list enabled": False,
            "folder enabled": False,
            "setup enabled": False,
        }, "VAN 모듈 unticked")

        window.click_label(sw.POS)
        self.expect(window, {
            "boxes": {sw.POS: 1, sw.BACK_OFFICE: 0},
            "folder enabled": True,
            "setup enabled": True,
        }, "click on the POS label")
        self.close_window(window)


@windows("winxp", "win7", "win10")
class EngineChoiceTest(ChoicesWindow):
    """The engine list the Windows version offers, and what a choice enables."""

    def test_engine_choice_sets_folder_and_setup_button(self):
        window = self.open_window()
        start = window.state()
        self.assertTrue(start["setup enabled"], "설치 disabled at start")
        self.assertEqual(start["engine"], 0)
        self.assertEqual(start["engines"], ENGINES[self.prefix_windows])

        window.tick(sw.ENGINE)
        self.expect(window, {
            "boxes": {sw.ENGINE: 1, sw.DATABASE: 0},
            "engine list enabled": True,
            "folder enabled": False,
            "setup enabled": False,
        }, "DB 엔진 ticked with %r" % sw.ENGINE_NONE)

        newest = ENGINES[self.prefix_windows][1]
        window.select_engine(newest)
        self.expect(window, {
            "engine": 1,
            "boxes": {sw.ENGINE: 1, sw.DATABASE: 1},
            "folder enabled": True,
            "setup enabled": True,
        }, "%s chosen" % newest)

        # The label works as the box: a click takes the tick away, another
        # puts it back.
        window.click_label(sw.ENGINE)
        self.expect(window, {"boxes": {sw.ENGINE: 0}, "engine list enabled": False},
                    "first click on the DB 엔진 label")
        window.click_label(sw.ENGINE)
        self.expect(window, {"boxes": {sw.ENGINE: 1}, "engine list enabled": True},
                    "second click on the DB 엔진 label")
        self.close_window(window)


if __name__ == "__main__":
    unittest.main()
