"""The setup program's main window as a person sees it: boxes found by the
label next to them, fields by the label in front of them, buttons by their
caption. Works through uidriver only (no knowledge of control IDs), so a
changed layout shows as a clear failure here rather than in every test."""

import time

import harness
from e2ecase import exe_from_env
from harness import without_mnemonic

SETUP_TITLE = "CorvaltPOS Sauna Setup"
MSGBOX_CLASS = "#32770"

BACK_OFFICE = "코르발트포스 사우나 관리 프로그램"
POS = "코르발트포스 사우나 POS 프로그램"
VAN = "VAN 모듈"
ENGINE = "DB 엔진"
DATABASE = "코르발트포스 사우나 데이터베이스 파일"
FOLDER = "설치 폴더"
AGENCY = "설치대리점"
SETUP_BUTTON = "설치"
CLOSE_BUTTON = "닫기"

ENGINE_NONE = "주문 전용 POS (DB 설치 불필요)"
ENGINE_2014 = "Microsoft SQL Server 2014 (SP3) Express"
ENGINE_2008R2 = "Microsoft SQL Server 2008 R2 (SP2) Express"
ENGINE_2005 = "Microsoft SQL Server 2005 (SP4) Express"
ENGINE_2000 = "Microsoft SQL Server 2000 (SP4) Express (MSDE)"
VAN_FIRST = "DAOU (다우데이타)"

PROGRESS_TITLE = "설치 중입니다..."

WS_VISIBLE = 0x10000000


def setup_exe():
    """The x86_64 setup build under test."""
    return exe_from_env("E2E_SETUP_EXE")


def _top(c):
    return c["rect"][1]


def _middle(c):
    return (c["rect"][1] + c["rect"][3]) / 2.0


class SetupWindow:
    """One main window (hwnd) of a running setup program."""

    @classmethod
    def opened(cls, case, program):
        """The program's main window once its start-up checks are done (its
        close button enabled), for the test case `case`."""
        hwnd, _ = case.wait_main_window(program)
        window = cls(case.session, hwnd)
        case.assertTrue(window.wait_checked(), "close button never enabled")
        return window

    def __init__(self, session, hwnd, hidden=False):
        """`hidden`: the window may be invisible (it is still read)."""
        self.session, self.hwnd, self.hidden = session, hwnd, hidden

    # ------------------------------------------------------------ reading

    def shown(self, c):
        """Visible; on a hidden window: would be visible once it is shown."""
        if self.hidden:
            return bool(int(c["style"], 16) & WS_VISIBLE)
        return c["visible"]

    def controls(self):
        return self.session.dump(hwnd=self.hwnd, hidden=self.hidden)

    def control(self, controls, text, cls=None, hidden=False):
        """The visible (with `hidden`: any) control with this caption
        (mnemonic ignored)."""
        found = [c for c in controls if (hidden or self.shown(c))
                 and without_mnemonic(c["text"]) == text
                 and (cls is None or c["class"].lower() == cls.lower())]
        if len(found) != 1:
            raise AssertionError("%d controls %r on the window"
                                 % (len(found), text))
        return found[0]

    def box(self, controls, label):
        """The check box in front of a component's label (same row)."""
        lab = self.control(controls, label, "Static")
        found = [c for c in controls if c["checked"] is not None
                 and c["text"] == "" and self.shown(c)
                 and abs(_top(c) - _top(lab)) <= 6
                 and c["rect"][2] <= lab["rect"][0]]
        if len(found) != 1:
            raise AssertionError("no single check box next to %r" % label)
        return found[0]

    def edits(self, controls, label):
        """The edit fields after a label on its row, left to right."""
        lab = self.control(controls, label, "Static")
        found = [c for c in controls if c["class"].lower() == "edit"
                 and self.shown(c) and abs(_middle(c) - _middle(lab)) <= 8
                 and c["rect"][0] >= lab["rect"][2]]
        return sorted(found, key=lambda c: c["rect"][0])

    def combo(self, controls, first_item):
        found = [c for c in controls if c["class"].lower() == "combobox"
                 and self.shown(c) and (c["items"] or [None])[0] == first_item]
        if len(found) != 1:
            raise AssertionError("no single list starting with %r" % first_item)
        return found[0]

    def state(self):
        """What a person reads off the window, as one dict."""
        cs = self.controls()
        folder = self.edits(cs, FOLDER)
        engines = self.combo(cs, ENGINE_NONE)
        vans = self.combo(cs, VAN_FIRST)
        setup = self.control(cs, SETUP_BUTTON, "Button")
        close = self.control(cs, CLOSE_BUTTON, "Button")
        return {
            "boxes": {label: self.box(cs, label)["checked"]
                      for label in (BACK_OFFICE, POS, VAN, ENGINE, DATABASE)},
            "folder": folder[0]["text"] if folder else None,
            "folder enabled": bool(folder) and folder[0]["enabled"],
            "engine list enabled": engines["enabled"],
            "engine": engines["selected"],
            "engines": engines["items"],
            "van list enabled": vans["enabled"],
            "van": vans["selected"],
            "setup enabled": setup["enabled"],
            "close enabled": close["enabled"],
        }

    def wait_for(self, wanted, timeout=5.0):
        """Polls the window until every key of `wanted` has its value (the
        driver posts its clicks, so the window may not have handled them
        yet); returns the last state, whether it matched or not."""
        deadline = time.monotonic() + timeout
        while True:
            now = self.state()
            if all(_subset(v, now.get(k)) for k, v in wanted.items()):
                return now
            if time.monotonic() > deadline:
                return now
            time.sleep(0.1)

    # ------------------------------------------------------------- acting

    def tick(self, label, on=True):
        box = self.box(self.controls(), label)
        self.session.driver("check", "--hwnd", self.hwnd, "--id", box["id"],
                            "--state", "on" if on else "off", "--timeout", 5)

    def click_label(self, label):
        self.session.driver("click", "--hwnd", self.hwnd, "--text", label,
                            "--control-class", "Static", "--timeout", 5)

    def select_engine(self, item_text):
        combo = self.combo(self.controls(), ENGINE_NONE)
        self.session.driver("select", "--hwnd", self.hwnd, "--id", combo["id"],
                            "--item-text", item_text, "--timeout", 5)

    def select_van(self, item_text):
        combo = self.combo(self.controls(), VAN_FIRST)
        self.session.driver("select", "--hwnd", self.hwnd, "--id", combo["id"],
                            "--item-text", item_text, "--timeout", 5)

    def set_folder(self, text):
        edit = self.edits(self.controls(), FOLDER)[0]
        self.session.driver("settext", "--hwnd", self.hwnd, "--id", edit["id"],
                            "--value", text, "--timeout", 5)

    def press(self, caption):
        self.session.driver("press", "--hwnd", self.hwnd, "--button", caption,
                            "--timeout", 5)

    def wait_checked(self, timeout=30):
        """Waits until the start-up version check is over: the close button
        reads 닫기 and is enabled."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                cs = self.controls()
                if self.control(cs, CLOSE_BUTTON, "Button")["enabled"]:
                    return True
            except (AssertionError, harness.HarnessError):
                pass
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)


def _subset(want, have):
    if isinstance(want, dict):
        return isinstance(have, dict) and all(
            _subset(v, have.get(k)) for k, v in want.items())
    return want == have
