"""A whole run from a bare prefix with the 2014 engine and the database
files, against the SQL Server stand-in (sqlengine.py): the real 7za.exe
unpacks the engine's two volumes, the engine setup stand-in receives the
exact parameters and registers the MSSQLSERVER service and the default
instance, the fresh inventory finds SQL Server 2014 through the real ODBC
path (Wine's odbc32, unixODBC, FreeTDS, Kerberos), the service is restarted
and the port keys written; then the database package is unpacked into the
target folder's Data folder (a quote in its name) and the attach, login and
rights statements reach the stand-in; the run ends with the completion
message. Also: an attached database answers the overwrite question, and so
does one the engine knows but cannot open (offline), whose detach then fails
after a row count: the error stops the run before anything is unpacked."""

import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import setupwindow as sw
import sqlengine
from e2ecase import WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path
from test_sql_server import (COMMON, LICENCE_TITLE, PARAMETERS, REBOOT_PENDING, RESTART_WARNING,
                             SA_PASSWORD, VOLUME, sevenza_exe, two_volumes)

PRODUCT = "FTP/Update/Sauna/Setup/"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
OVERWRITE = ("%s이 이미 설치되어 있습니다.\n새로 설치하면 기존 데이터는 모두 삭제되고 되살릴 수 "
             "없습니다.\n\n지금 덮어쓰시겠습니까?" % sw.DATABASE)
SQL_KEY = r"HKLM\SOFTWARE\Microsoft\Microsoft SQL Server"
PORT_KEY = SQL_KEY + r"\MSSQL12.MSSQLSERVER\MSSQLServer\SuperSocketNetLib\Tcp\IPAll"
NETLIB_KEY = r"HKLM\SOFTWARE\Microsoft\MSSQLServer\MSSQLServer\SuperSocketNetLib"
SERVICE_RUNNING = 4
IDOK, IDYES, IDNO = 1, 6, 7
DETACH_FAILED = "기존 데이터베이스를 분리(사용중지)하지 못해 새로 설치할 수 없습니다.\n"
DATA_FILES = {"CorvaltSauna_Data.mdf": b"stand-in data file\r\n",
              "CorvaltSauna_Log.ldf": b"stand-in log file\r\n"}

ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


def database_package(folder):
    """DB2008.7z as the update server holds it: the two database files at
    the archive's top level."""
    for name, data in DATA_FILES.items():
        (folder / name).write_bytes(data)
    subprocess.run(["7zz", "a", "-bd", "DB2008.7z"] + list(DATA_FILES), cwd=folder, check=True,
                   capture_output=True, timeout=120)
    return (folder / "DB2008.7z").read_bytes()


class EngineAndDatabaseTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.engine = ENGINE
        self.engine.configure(databases=["master"])
        self.engine.clear_records()
        self.engine.start_tds()
        self.shop = self.session.drive_c() / "Bob's Shop"
        self.addCleanup(shutil.rmtree, self.shop, ignore_errors=True)
        self.record = self.session.tmp / "sqlsetup-record.json"
        self.addCleanup(lambda: self.record.exists() and self.record.unlink())
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(sw.setup_exe()).name
        self.session.reg("add", key, "/v", "Version", "/d", "win10", "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)
        # Whatever the run registers goes again.
        self.addCleanup(self.session.reg, "delete", r"HKLM\SOFTWARE\Microsoft\MSSQLServer", "/f",
                        view=32, check=False)
        self.addCleanup(self.session.reg, "delete", SQL_KEY + r"\MSSQL12.MSSQLSERVER", "/f",
                        view=32, check=False)
        self.addCleanup(self.engine.unregister_instance, "12")
        self.addCleanup(self.engine.remove_service)
        work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        sqlsetup = Path(exe_from_env("E2E_STANDIN_EXE")).with_name("sqlsetup.exe")
        volumes = two_volumes(sqlsetup, work)
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())
        for i, data in enumerate(volumes, 1):
            self.serve(COMMON + VOLUME + str(i), data)
        self.serve(PRODUCT + "DB2008.7z", database_package(work))

    def press(self, box, button):
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", button, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")

    def ok(self, box, expected):
        self.assertEqual(normalise_breaks(box["text"]), expected)
        self.press(box, IDOK)

    def next_box(self, timeout=120):
        box = self.wait_msgbox(self.program, timeout=timeout)
        if normalise_breaks(box["text"]).startswith(REBOOT_PENDING):
            self.press(box, IDNO)
            box = self.wait_msgbox(self.program, timeout=timeout)
        return box

    def batches(self):
        return [r["sql"] for r in self.engine.records() if r["event"] == "batch"]

    def test_2014_engine_and_database_from_a_bare_prefix(self):
        tool = windows_path(self.engine.exe)
        register = "\n".join([
            '"%s" install MSSQLSERVER "SQL Server (MSSQLSERVER)"' % tool,
            '"%s" instance 12 %d 12.0.6024.0' % (tool, self.engine.port),
            '"%s" start MSSQLSERVER' % tool])
        env = dict(self.engine.program_env(), CORVALT_SA_PASSWORD=SA_PASSWORD,
                   CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.record),
                   CORVALT_E2E_SQLSETUP_THEN=register)
        self.program = self.start(sw.setup_exe(), env=env)
        window = sw.SetupWindow.opened(self, self.program)
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        window.wait_for({"boxes": {sw.ENGINE: 1, sw.DATABASE: 1}})
        window.set_folder("C:\\Bob's Shop")
        window.press(sw.SETUP_BUTTON)
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        self.ok(self.wait_msgbox(self.program), RESTART_WARNING % sw.ENGINE_2014)
        box = self.next_box()
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT,
                         "log:\n" + self.log())

        # The engine: exact parameters, hidden; the service runs again after
        # the restart; the port keys hold the port.
        started = json.loads(self.record.read_text(encoding="utf-8"))
        account = "%s\\%s" % (sqlengine.computer_name(), self.engine.user)
        self.assertTrue(started["commandLine"].endswith(" " + PARAMETERS % (SA_PASSWORD, account)),
                        started["commandLine"])
        self.assertEqual(started["showWindow"], 0)
        self.assertEqual(self.engine.service_state(), SERVICE_RUNNING)
        for key, name, value in ((PORT_KEY, "TcpPort", "4171"), (NETLIB_KEY, "ProtocolList", "tcp"),
                                 (NETLIB_KEY + r"\Tcp", "TcpPort", "4171")):
            _, out = self.session.reg("query", key, "/v", name, view=32)
            self.assertRegex(out, r"%s\s+REG_SZ\s+%s" % (name, value))
        self.assertFalse((self.shop / "SQL2014").exists(), "engine work folder left behind")

        # The database: unpacked by 7za into the Data folder, attached with
        # the quote doubled, the login set up, sa disabled last.
        for name, data in DATA_FILES.items():
            self.assertEqual((self.shop / "Data" / name).read_bytes(), data)
        batches = self.batches()
        attach = ("exec sp_attach_db 'CorvaltSauna', 'C:\\Bob''s Shop\\Data\\CorvaltSauna_Data.mdf', "
                  "'C:\\Bob''s Shop\\Data\\CorvaltSauna_Log.ldf'")
        self.assertIn(attach, batches)
        after = batches[batches.index(attach) + 1:]
        self.assertEqual(after[0], "use [master]")
        self.assertTrue(after[1].startswith("if not exists (select * from sys.server_principals "
                                            "where name = N'vudore')   create LOGIN [vudore] with PASSWORD=N'"),
                        after[1])
        self.assertEqual(after[2], "use [CorvaltSauna]")
        self.assertEqual(after[-1], "alter login [sa] disable")
        self.assertEqual(len(after), 12)
        # Windows authentication throughout; the last login is the store's
        # network code step with the product login (the database is not
        # attached in this stand-in, so it is refused and the step skipped).
        logins = [r for r in self.engine.records() if r["event"] == "login"]
        self.assertTrue(len(logins) > 1 and all(r["integrated"] and r["ok"] for r in logins[:-1]), logins)
        self.assertEqual((logins[-1]["user"], logins[-1]["database"], logins[-1]["integrated"]),
                         ("vudore", "CorvaltSauna", False))
        log = self.log()
        self.assertIn("/SAPWD=******** /SQLSVCACCOUNT=", log)
        self.assertNotIn(SA_PASSWORD, log)
        self.press_and_watch(self.program, box["pid"], box["hwnd"], "--id", IDOK)

    def test_an_attached_database_answers_the_overwrite_question(self):
        self.engine.configure(databases=["master", "CorvaltSauna"])
        self.engine.install_service()
        self.engine.register_instance("12")
        self.engine.start_service()
        self.program = self.start(sw.setup_exe(), env=self.engine.program_env())
        window = sw.SetupWindow.opened(self, self.program)
        # The installed engine is the only choice; the database files can be added.
        window.tick(sw.DATABASE)
        window.set_folder("C:\\Bob's Shop")
        self.engine.clear_records()
        # No licence and no engine installation: the engine is there.
        window.press(sw.SETUP_BUTTON)
        box = self.next_box()
        self.assertEqual(normalise_breaks(box["text"]), OVERWRITE)
        self.press(box, IDNO)
        box = self.next_box()
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        # After No only the store's network code step asks for the store
        # (none is set up here, so nothing is written).
        self.assertEqual(self.batches(), ["select CONF from MS_STORE where CD_STORE = '0001'"],
                         "statements sent after No")
        self.assertFalse((self.shop / "Data").exists(), "database files unpacked after No")
        self.press_and_watch(self.program, box["pid"], box["hwnd"], "--id", IDOK)

    def test_an_offline_database_is_asked_about_and_an_error_after_a_row_count_stops(self):
        # Attached but offline: it cannot be opened, so the start-up inventory
        # does not count it; the engine still knows it (DB_ID). Its detach
        # sends a row count first and then the error.
        offline = "Database 'CorvaltSauna' cannot be opened because it is offline."
        self.engine.configure(databases=["master"],
                              answers={"select db_id(n'corvaltsauna')": [["5"]]},
                              errors_after_count={"sp_detach_db": offline})
        self.engine.install_service()
        self.engine.register_instance("12")
        self.engine.start_service()
        self.program = self.start(sw.setup_exe(), env=self.engine.program_env())
        window = sw.SetupWindow.opened(self, self.program)
        window.tick(sw.DATABASE)
        window.set_folder("C:\\Bob's Shop")
        self.engine.clear_records()
        window.press(sw.SETUP_BUTTON)
        box = self.next_box()
        self.assertEqual(normalise_breaks(box["text"]), OVERWRITE)
        self.press(box, IDYES)
        box = self.next_box()
        text = normalise_breaks(box["text"])
        self.assertTrue(text.startswith(DETACH_FAILED), text)
        self.assertIn(offline, text)
        self.press(box, IDOK)
        self.assertEqual(self.batches(), ["select DB_ID(N'CorvaltSauna')", "use [master]",
                                          "exec sp_detach_db 'CorvaltSauna'"])
        self.assertFalse((self.shop / "Data").exists(), "database files unpacked after a failed detach")

    def log(self):
        logs = sorted((self.shop / "Log").glob("Setup_*.log"))
        return logs[-1].read_bytes().decode("cp949", errors="replace") if logs else ""


if __name__ == "__main__":
    unittest.main()
