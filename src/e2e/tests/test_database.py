"""The inventory at start-up against the SQL Server stand-in: the engine's
service registered with the prefix's service manager (mssqlstandin.exe), its
TDS port answered by tdsserver.py, the setup's ODBC connection going through
Wine's odbc32, unixODBC and FreeTDS, Windows authentication through Kerberos.
"""

import re
import shutil
import time
import unittest

import harness
import setupwindow as sw
import sqlengine
from e2ecase import WineTestCase, exe_from_env
from harness import normalise_breaks

RESTART_TEXT = ("Microsoft SQL Server 설치를 마쳤으나 시스템을 재부팅해야 합니다.\n"
                "재부팅 후 다시 설치하여 주십시오.")
OTHER_INSTANCE_TEXT = ("Microsoft SQL Server가 이미 설치되어 있으나 서비스 이름이 달라 사용할 수 없습니다.\n"
                       "기존 설치를 제거한 후 다시 시도 하십시오.")
ENGINE_2014 = "Microsoft SQL Server 2014 (SP3) Express"
ENGINE_2008R2 = "Microsoft SQL Server 2008 R2 (SP2) Express"
IDOK = 1

ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


def log_folder(session):
    return session.drive_c() / "Program Files" / "CorvaltPOS" / "Sauna" / "Log"


class InventoryTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.engine = ENGINE
        self.engine.configure()
        self.engine.clear_records()
        self.engine.start_tds()
        folder = log_folder(self.session)
        if not folder.exists():
            self.addCleanup(shutil.rmtree, folder.parent.parent, True)
        else:
            for old in folder.glob("Setup_*.log"):
                old.unlink()

    def service(self, name=sqlengine.DEFAULT_SERVICE, display=sqlengine.DEFAULT_DISPLAY,
                running=True, pending=False):
        self.engine.install_service(name, display, pending=pending)
        self.addCleanup(self.engine.remove_service, name)
        if running or pending:
            self.engine.start_service(name)

    def instance(self, version_id):
        self.engine.register_instance(version_id)
        self.addCleanup(self.engine.unregister_instance, version_id)

    def open_setup(self, **env_args):
        self.program = self.start(sw.setup_exe(), env=self.engine.program_env(**env_args))

    def main_window(self):
        hwnd, self.pid = self.wait_main_window(self.program)
        self.assertTrue(sw.SetupWindow(self.session, hwnd).wait_checked(), "close button never enabled")
        return hwnd

    def engine_choice(self, hwnd):
        """(box checked, box enabled, list items, list enabled, selected)."""
        window = sw.SetupWindow(self.session, hwnd)
        cs = window.controls()
        box = window.box(cs, sw.ENGINE)
        lists = [c for c in cs if c["class"].lower() == "combobox" and window.shown(c)
                 and (c["items"] or [None])[0] != sw.VAN_FIRST]
        self.assertEqual(len(lists), 1, "one engine list")
        return box["checked"], box["enabled"], lists[0]["items"], lists[0]["enabled"], lists[0]["selected"]

    def log_dir(self):
        return log_folder(self.session)

    def log_lines(self, tag):
        files = sorted(self.log_dir().glob("Setup_*.log"))
        self.assertTrue(files, "no setup log")
        text = files[-1].read_bytes().decode("cp949", errors="replace")
        lines = []
        for line in text.split("\r\n"):
            m = re.match(r"(Msg|Err) \S+ <(.{40})> (.*)", line)
            if m and m.group(2).rstrip() == tag:
                lines.append((m.group(1), m.group(3)))
        return lines

    def close(self, hwnd):
        self.session.driver("close", "--hwnd", hwnd)
        self.assert_exits(self.program)

    def ok_box(self, expected):
        box = self.wait_msgbox(self.program)
        self.assertEqual(normalise_breaks(box["text"]), expected)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)

    # ---------------------------------------------------------------- tests

    def test_running_engine_locks_the_choice_and_is_logged(self):
        self.service()
        for version_id, version_key, item, sql_line in (("12", "2014", ENGINE_2014, "SQL Version : 12.0"),
                                                        ("10_50", "2008R2", ENGINE_2008R2, "SQL Version : 10.50")):
            with self.subTest(item):
                for old in log_folder(self.session).glob("Setup_*.log"):
                    old.unlink()
                self.instance(version_id)
                self.engine.configure(version=sqlengine.VERSIONS[version_key])
                self.engine.clear_records()
                self.open_setup()
                hwnd = self.main_window()
                if version_key == "2014":
                    self.session.screenshot("inventory-engine-locked", hwnd=hwnd)
                self.assertEqual(self.engine_choice(hwnd), (1, False, [item], False, 0))
                lines = self.log_lines("GetInstalledPrograms")
                self.assertEqual([text.split(" : ")[0] for _, text in lines],
                                 [".NET Framework Version", "JRE Version", "Installer Version",
                                  "PowerShell Version", "Internet Explorer Version", "SQL Version"])
                self.assertEqual(lines[-1], ("Msg", sql_line))
                self.assertEqual([level for level, _ in lines], ["Msg"] * 6)
                self.close(hwnd)

                records = self.engine.records()
                logins = [r for r in records if r["event"] == "login"]
                self.assertEqual([(r["database"], r["integrated"], r["ok"]) for r in logins],
                                 [("master", True, True), ("CorvaltSauna", True, True)])
                for r in logins:
                    self.assertEqual(r["principal"].split("@")[0], self.engine.user)
                    self.assertEqual(r["server"].split("\0")[0].upper(), sqlengine.computer_name())
                self.assertEqual([r["sql"] for r in records if r["event"] == "batch"], ["select @@VERSION"])
                self.engine.unregister_instance(version_id)

    def test_stopped_engine_asks_for_a_restart(self):
        self.service(running=False)
        self.instance("12")
        self.open_setup()
        self.ok_box(RESTART_TEXT)
        hwnd = self.main_window()
        checked, enabled, items, _, _ = self.engine_choice(hwnd)
        self.assertEqual((checked, enabled, items[0]), (0, True, sw.ENGINE_NONE))
        # The box's text is logged with its line break (the second line has no fields).
        self.assertEqual(self.log_lines("GetSqlServerVersion-ErrBox"), [("Err", RESTART_TEXT.split("\n")[0])])
        self.assertEqual(self.log_lines("GetInstalledPrograms")[-1], ("Msg", "SQL Version : 0.0"))
        self.close(hwnd)
        self.assertEqual(self.engine.records(), [], "no connection to a stopped engine")

    def test_engine_of_another_instance_is_unusable(self):
        self.service("MSSQL$SQLEXPRESS", "SQL Server (SQLEXPRESS)")
        self.open_setup()
        self.ok_box(OTHER_INSTANCE_TEXT)
        hwnd = self.main_window()
        self.assertEqual(self.engine_choice(hwnd)[:2], (0, True))
        self.close(hwnd)
        self.assertEqual(self.engine.records(), [])

    def test_unreachable_engine_is_logged_and_not_waited_for(self):
        self.service()
        self.instance("12")
        for what in ("closed port", "closed during login"):
            with self.subTest(what):
                for old in log_folder(self.session).glob("Setup_*.log"):
                    old.unlink()
                self.engine.clear_records()
                if what == "closed port":
                    self.open_setup(tdsport=sqlengine._free_port())
                else:
                    self.engine.configure(mode="close-mid-login")
                    self.open_setup()
                t0 = time.monotonic()
                hwnd = self.main_window()
                seconds = time.monotonic() - t0
                print("\n  %s: window ready %.1f s after start" % (what, seconds))
                errors = self.log_lines("GetSqlServerVersion-ConnectDB")
                self.assertEqual(len(errors), 1, errors)
                self.assertEqual(errors[0][0], "Err")
                self.assertIn("[FreeTDS]", errors[0][1])
                self.assertEqual(self.log_lines("GetInstalledPrograms")[-1], ("Msg", "SQL Version : 0.0"))
                self.assertEqual(self.engine_choice(hwnd)[:2], (0, True))
                self.assertEqual(self.session.windows(cls="#32770"), [], "no box")
                self.close(hwnd)
                if what == "closed during login":
                    self.assertEqual([r["event"] for r in self.engine.records()], ["connect"])

    def test_version_query_never_answered_leaves_the_window_answering_and_closable(self):
        self.service()
        self.instance("12")
        self.engine.configure(silent_batches=True)
        served = len(self.session.server_requests())
        # A time-out far beyond the test's waits: only the close can end the query.
        self.program = self.start(sw.setup_exe(), env=dict(self.engine.program_env(),
                                                           CORVALT_DB_VERSION_TIMEOUT="120"))
        hwnd, _ = self.session.wait_window(title=sw.SETUP_TITLE, not_cls="#32770", timeout=self.wait_timeout)
        deadline = time.monotonic() + self.wait_timeout
        while [r["sql"] for r in self.engine.records() if r["event"] == "batch"] != ["select @@VERSION"]:
            self.assertLess(time.monotonic(), deadline, "no version query")
            time.sleep(0.1)
        # While the query waits, the window answers its messages: its buttons
        # give their texts and states (the driver asks each with a message
        # and gives up on a window that does not answer), and 닫기 is pressed.
        t0 = time.monotonic()
        window = sw.SetupWindow(self.session, hwnd)
        buttons = self.session.dump(hwnd=hwnd, control_class="Button")
        read = time.monotonic() - t0
        self.assertTrue(window.control(buttons, sw.CLOSE_BUTTON, "Button")["enabled"])
        self.assertNotIn("attention", [r["event"] for r in self.engine.records()], "query ended already")
        t0 = time.monotonic()
        window.press(sw.CLOSE_BUTTON)
        self.assertTrue(self.session.gone(hwnd=hwnd, timeout=10), "window stays")
        gone = time.monotonic() - t0
        self.assert_exits(self.program)
        ended = time.monotonic() - t0
        print("\n  version query never answered: %d buttons read in %.1f s; window gone %.1f s and "
              "program ended %.1f s after 닫기" % (len(buttons), read, gone, ended))
        # The query was cancelled (the driver's attention) and nothing came after it.
        self.assertEqual([r["event"] for r in self.engine.records()], ["login", "batch", "attention"])
        self.assertEqual(self.session.server_requests()[served:], [], "update check after the close")
        errors = self.log_lines("GetSqlServerVersion")
        self.assertEqual([level for level, _ in errors], ["Err"], errors)

    def test_zz_engine_that_never_starts_leaves_the_window_closable(self):
        # Last in this module: a service stuck in start-pending is removed
        # again before any other test starts the setup.
        self.service(pending=True)
        self.assertEqual(self.engine.service_state(), 2)
        self.open_setup()
        # The window shows while the inventory waits; it is busy waiting, so
        # never idle: wait for it to be visible only.
        hwnd, _ = self.session.wait_window(title=sw.SETUP_TITLE, not_cls="#32770", timeout=self.wait_timeout)
        time.sleep(1)  # let the wait go on for a while before closing
        self.assertTrue(self.program.running())
        self.session.screenshot("inventory-start-pending")
        self.close(hwnd)
        self.assertEqual(self.engine.records(), [])


if __name__ == "__main__":
    unittest.main()


DIALOG_TITLE = "데이터베이스 설정"
DIALOG_CLASS = "TSetupDBConfigForm"
CANNOT_CONNECT_TEXT = "입력한 데이터베이스 서버로 접속할 수 없습니다.\n입력한 값을 그냥 적용하시겠습니까?"
CLOSE_WITHOUT_TEXT = ("데이터베이스 설정을 하지 않고 종료하시겠습니까?\n\n"
                      "그냥 종료할 경우 기본값(127.0.0.1 - CorvaltSauna)으로 설정됩니다.")
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
IDYES, IDNO = 6, 7


class DBConfigDialogTest(InventoryTest):
    """The database server dialog, shown during a setup run by the test
    build's hook (CORVALT_E2E_DBCONFIG) as the configuration step shows it."""

    def log_dir(self):
        return self.session.drive_c() / "DBShop" / "Log"

    def open_dialog(self, server, database):
        # The run installs the POS program; all of it goes when the test ends.
        self.track_installation("DBShop", sw.setup_exe())
        env = dict(self.engine.program_env(), CORVALT_E2E_DBCONFIG="%s|%s" % (server, database))
        self.program = self.start(sw.setup_exe(), env=env)
        hwnd = self.main_window()
        window = sw.SetupWindow(self.session, hwnd)
        window.tick(sw.POS)
        window.set_folder("C:\\DBShop")
        window.press(sw.SETUP_BUTTON)
        dialog, _ = self.session.wait_window(title=DIALOG_TITLE, cls=DIALOG_CLASS, timeout=self.wait_timeout)
        return hwnd, dialog

    def dialog_controls(self, dialog):
        cs = self.session.dump(hwnd=dialog)
        edits = [c for c in cs if c["class"].lower() == "edit"]
        buttons = {c["text"]: c for c in cs if c["class"].lower() == "button"}
        labels = [c["text"] for c in cs if c["class"].lower() == "static"]
        return edits, buttons, labels

    def question(self, expected, answer):
        r = self.session.driver("msgbox", "--title", DIALOG_TITLE, "--json", "--timeout", self.wait_timeout)
        box = r.json_lines()[0]
        self.assertEqual(normalise_breaks(box["text"]), expected)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", answer, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "question stays open")

    def dialog_logins(self):
        """The dialog's logins. The test hook shows the dialog after the
        chain, whose last step (the store's network code) logs in first with
        the product login to the default database."""
        logins = [r for r in self.engine.records() if r["event"] == "login"]
        self.assertTrue(logins, "no login")
        self.assertEqual((logins[0]["user"], logins[0]["database"]), ("vudore", "CorvaltSauna"))
        return logins[1:]

    def finish_run(self, expected_log):
        self.ok_box(DONE_TEXT)
        self.assert_exits(self.program)
        self.assertEqual(self.log_lines("E2EDBConfig"), [("Msg", expected_log)])

    def test_dialog_tests_the_entries_and_accepts_them(self):
        _, dialog = self.open_dialog("127.0.0.1", "CorvaltSauna")
        edits, buttons, labels = self.dialog_controls(dialog)
        self.assertEqual([e["text"] for e in edits], ["127.0.0.1", "CorvaltSauna"])
        self.assertEqual(labels, ["서버 이름", "ＤＢ 이름"])
        self.assertEqual(sorted(buttons), ["취소", "확인"])
        self.assertTrue(buttons["확인"]["enabled"], "OK enabled for pre-filled values")
        self.assertEqual(buttons["확인"]["kind"], "defpush")
        self.session.screenshot("dbconfig-dialog", hwnd=dialog)
        self.session.driver("press", "--hwnd", dialog, "--button", "확인", "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=dialog, timeout=15), "dialog stays open")
        self.finish_run("OK [127.0.0.1] [CorvaltSauna]")
        logins = self.dialog_logins()
        self.assertEqual([(r["user"], r["database"], r["integrated"], r["ok"]) for r in logins],
                         [("vudore", "CorvaltSauna", False, True)])

    def test_dialog_questions_and_close_rules(self):
        _, dialog = self.open_dialog("127.0.0.1", "CorvaltSauna")
        edits, buttons, _ = self.dialog_controls(dialog)
        self.session.driver("settext", "--hwnd", dialog, "--id", edits[1]["id"], "--value", "Nope", "--timeout", 5)
        self.session.driver("press", "--hwnd", dialog, "--button", "확인", "--timeout", 5)
        # The login is refused: keep the dialog.
        self.question(CANNOT_CONNECT_TEXT, IDNO)
        _, buttons, _ = self.dialog_controls(dialog)
        self.assertTrue(buttons["확인"]["enabled"] and buttons["취소"]["enabled"], "buttons enabled again")
        # An empty field disables OK.
        self.session.driver("settext", "--hwnd", dialog, "--id", edits[0]["id"], "--value", "", "--timeout", 5)
        self.assertFalse(self.dialog_controls(dialog)[1]["확인"]["enabled"])
        # The close box asks; No keeps the dialog, Yes after 취소 closes it without values.
        self.session.driver("close", "--hwnd", dialog)
        self.question(CLOSE_WITHOUT_TEXT, IDNO)
        self.assertEqual(len(self.session.windows(hwnd=dialog)), 1, "dialog closed after No")
        self.session.driver("press", "--hwnd", dialog, "--button", "취소", "--timeout", 5)
        self.question(CLOSE_WITHOUT_TEXT, IDYES)
        self.assertTrue(self.session.gone(hwnd=dialog, timeout=15), "dialog stays open")
        self.finish_run("no values [127.0.0.1] [CorvaltSauna]")
        logins = self.dialog_logins()
        self.assertEqual([(r["user"], r["database"], r["ok"]) for r in logins], [("vudore", "Nope", False)])

    # The inventory tests are not repeated here.
    test_running_engine_locks_the_choice_and_is_logged = None
    test_stopped_engine_asks_for_a_restart = None
    test_engine_of_another_instance_is_unusable = None
    test_unreachable_engine_is_logged_and_not_waited_for = None
    test_version_query_never_answered_leaves_the_window_answering_and_closable = None
    test_zz_engine_that_never_starts_leaves_the_window_closable = None
