"""The typical run from a bare prefix, through the window as an engineer does
it: both programs, the KCP network, the 2014 engine and the database files,
the licence agreed to. Every installer of the chain runs, in the chain's
order: .NET 3.5 (package stand-in), Windows Installer and PowerShell (nothing
to do on Windows 10 for the 2014 engine), the engine (setup stand-in, real
7za.exe), the database files (attached on the TDS stand-in), the programs,
the KCP module, the font, the extras, the configuration and the store's
network code. The order is read from the day's log (each step's first line
under its tag) and the stand-ins' records."""

import json
import re
import shutil
import tempfile
import unittest
from datetime import datetime
from pathlib import Path

import harness
import setupwindow as sw
import sqlengine
from e2ecase import COMMON_DESKTOP, DESKTOP_LINKS, WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path
from test_engine_and_database import PRODUCT, SQL_KEY, database_package
from test_payment import (IMPORTED_KEY, KCP, PRODUCTS, RUNTIMES, SNV_KEY, STORE_QUERY, SYSTEM_ENTRIES,
                          UPDATE, archive)
from test_prereq import FONT_VALUE, FONTS_KEY, NANUM
from test_sql_server import (COMMON, LICENCE_TITLE, PARAMETERS, REBOOT_PENDING, RESTART_WARNING, SA_PASSWORD,
                             VOLUME, sevenza_exe, two_volumes)

FOLDER = "CorvaltPOS"
TARGET = "C:\\CorvaltPOS\\Sauna\\"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
IDOK, IDNO = 1, 7
SERVICE_RUNNING = 4
# The chain's steps that write under their own tag in this run, in the
# chain's order (Windows Installer and PowerShell have nothing to do).
LOGGED_STEPS = ("InstallDotNetFx", "InstallSQL", "InstallDBFile", "InstallProgram", "InstallVanModule",
                "InstallFont", "InstallEtc", "InstallConfig")

ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


@unittest.skipUnless(NANUM.is_file(), "fonts-nanum not installed")
class TypicalRunTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.engine = ENGINE
        # The engine attaches what it is told to, so the store's network code
        # step logs in to the new database and finds a store set up.
        self.engine.configure(databases=["master"], attach=True, answers={STORE_QUERY: [["S" * 200]]})
        self.engine.clear_records()
        self.engine.start_tds()
        drive = self.session.drive_c()
        self.target = drive / FOLDER / "Sauna"
        self.system = drive / "windows" / "syswow64"
        self.fonts = drive / "windows" / "Fonts"
        self.track_installation(FOLDER, sw.setup_exe())

        def clean_files():
            for path in [self.system / name for name in SYSTEM_ENTRIES] + [self.fonts / "hmfmmuex.ttc"]:
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                elif path.exists():
                    path.unlink()
        self.addCleanup(clean_files)
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(sw.setup_exe()).name
        # Windows 10: the engine step has no Administrator rule for Wine's root.
        self.session.reg("add", key, "/v", "Version", "/d", "win10", "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)
        reg_deletes = [(r"HKLM\SOFTWARE\Microsoft\MSSQLServer", 32), (SQL_KEY + r"\MSSQL12.MSSQLSERVER", 32)]
        reg_deletes += [(PRODUCTS + code, 32) for code in RUNTIMES.values()]
        reg_deletes += [(IMPORTED_KEY, 32), (IMPORTED_KEY, 64)]
        for key, view in reg_deletes:
            self.addCleanup(self.session.reg, "delete", key, "/f", view=view, check=False)
        self.addCleanup(self.session.reg, "delete", SNV_KEY, "/v", "SNV", "/f", view=32, check=False)
        self.addCleanup(self.session.reg, "delete", FONTS_KEY, "/v", FONT_VALUE, "/f", view=32, check=False)
        self.addCleanup(self.engine.unregister_instance, "12")
        self.addCleanup(self.engine.remove_service)
        # The payment module's runtimes are there already.
        for name, code in RUNTIMES.items():
            self.session.reg("add", PRODUCTS + code, "/v", "ProductName", "/d", "runtime " + name, "/f", view=32)

        work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        self.sqlsetup_record = work / "sqlsetup.json"
        self.package_record = work / "packages.jsonl"
        standin = Path(exe_from_env("E2E_STANDIN_EXE"))
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())
        for i, data in enumerate(two_volumes(standin.with_name("sqlsetup.exe"), work), 1):
            self.serve(COMMON + VOLUME + str(i), data)
        self.serve(PRODUCT + "DB2008.7z", database_package(work))
        self.serve(COMMON + "KCP.7z", archive(work, "KCP", {
            "KcpPay.dll": b"stand-in payment library\r\n",
            "KcpSign.ocx": (standin.parent / "CorvaltSign.ocx").read_bytes(),
            "kcp.reg": b'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CorvaltE2EVan]\r\n"Network"="KCP"\r\n',
        }))
        self.font = NANUM.read_bytes()
        self.serve(COMMON + "hmfmmuex.ttc", self.font)

    def press(self, box, button):
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", button, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")

    def log(self):
        logs = sorted((self.target / "Log").glob("Setup_*.log"))
        return logs[-1].read_bytes().decode("cp949", errors="replace") if logs else ""

    def test_typical_run_from_a_bare_prefix(self):
        tool = windows_path(self.engine.exe)
        register = "\n".join([
            '"%s" install MSSQLSERVER "SQL Server (MSSQLSERVER)"' % tool,
            '"%s" instance 12 %d 12.0.6024.0' % (tool, self.engine.port),
            '"%s" start MSSQLSERVER' % tool])
        env = dict(self.engine.program_env(), CORVALT_SA_PASSWORD=SA_PASSWORD,
                   CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.sqlsetup_record),
                   CORVALT_E2E_SQLSETUP_THEN=register,
                   CORVALT_E2E_PACKAGE_RECORD=windows_path(self.package_record))
        earlier = len(self.session.server_requests())
        program = self.start(sw.setup_exe(), env=env)
        hwnd, _ = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.tick(sw.VAN)
        window.select_van(KCP)
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        window.wait_for({"boxes": {sw.BACK_OFFICE: 1, sw.POS: 1, sw.VAN: 1, sw.ENGINE: 1, sw.DATABASE: 1}})
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), RESTART_WARNING % sw.ENGINE_2014)
        self.press(box, IDOK)
        box = self.wait_msgbox(program, timeout=120)
        if normalise_breaks(box["text"]).startswith(REBOOT_PENDING):
            self.press(box, IDNO)
            box = self.wait_msgbox(program, timeout=120)
        log = self.log()
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT, "log:\n" + log)
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)

        # Every step that writes under its own tag did so, in the chain's
        # order; the store's network code step, which logs nothing when it
        # succeeds, is seen in the stand-in engine's record, between the
        # configuration and the completion message.
        lines = [(datetime.strptime(m.group(1), "%Y-%m-%d_%H:%M:%S.%f").timestamp(), m.group(2)) for m in
                 re.finditer(r"^(?:Msg|Err) (\S+) <(\w+)", log, re.M)]
        first = {}
        for at, tag in lines:
            first.setdefault(tag, at)
        self.assertEqual([step for step in LOGGED_STEPS if step in first], list(LOGGED_STEPS), log)
        self.assertEqual(sorted(LOGGED_STEPS, key=first.get), list(LOGGED_STEPS), log)
        done_at = [at for at, tag in lines if tag == "SetupButtonClick"][-1]
        batches = [(r["time"], r["sql"]) for r in self.engine.records() if r["event"] == "batch"]
        sent = [sql for _, sql in batches]
        attach = ("exec sp_attach_db 'CorvaltSauna', '%sData\\CorvaltSauna_Data.mdf', "
                  "'%sData\\CorvaltSauna_Log.ldf'" % (TARGET, TARGET))
        self.assertIn(attach, sent)
        self.assertIn(UPDATE % "6", sent)  # KCP
        windows = {attach: ("InstallDBFile", first["InstallProgram"]),
                   STORE_QUERY: ("InstallConfig", done_at), UPDATE % "6": ("InstallConfig", done_at)}
        for sql, (step, end) in windows.items():
            at = batches[sent.index(sql)][0]
            self.assertTrue(first[step] <= at <= end, "%s at %s, not in %s's time" % (sql, at, step))
        self.assertLess(sent.index(STORE_QUERY), sent.index(UPDATE % "6"))

        # .NET 3.5 and its hotfix from their packages; nothing for Windows
        # Installer or PowerShell was asked for.
        ran = [json.loads(line)["package"] for line in self.package_record.read_text(encoding="utf-8").splitlines()]
        self.assertEqual(ran, ["dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"])
        requested = [path for _, path, _ in self.session.server_requests()[earlier:]]
        self.assertFalse([p for p in requested if re.search(r"KB9(42288|26139|26140|28439|68930)", p)], requested)

        # The engine: its setup ran, the service runs, the instance is registered.
        started = json.loads(self.sqlsetup_record.read_text(encoding="utf-8"))
        account = "%s\\%s" % (sqlengine.computer_name(), self.engine.user)
        self.assertTrue(started["commandLine"].endswith(" " + PARAMETERS % (SA_PASSWORD, account)),
                        started["commandLine"])
        self.assertEqual(self.engine.service_state(), SERVICE_RUNNING)
        rc, out = self.session.reg("query", SQL_KEY + r"\Instance Names\SQL", "/v", "MSSQLSERVER", view=32,
                                   check=False)
        self.assertEqual(rc, 0, out)
        self.assertTrue((self.target / "Data" / "CorvaltSauna_Data.mdf").is_file())

        # The programs, their configuration and shortcuts.
        for name in ("CorvaltSauna.exe", "RudivEVI.exe", "Updater.exe"):
            self.assertTrue((self.target / name).is_file(), name)
        config = (self.target / "Config.ini").read_bytes().decode("cp949").splitlines()
        for line in ("[MAIN]", "[FTP]", "UPDATE=1"):
            self.assertIn(line, config)
        for name in DESKTOP_LINKS:
            self.assertTrue((self.session.drive_c() / COMMON_DESKTOP / name).is_file(), name)

        # The KCP module: its files listed, the network's marker set.
        van_list = (self.system / "CorvaltSaunaVANList.ini").read_bytes().decode("cp949").split("\r\n")
        self.assertEqual(van_list[0], "[KCP]")
        self.assertEqual(sorted(filter(None, van_list[1:])), ["KcpPay.dll", "KcpSign.ocx", "kcp.reg"])
        _, out = self.session.reg("query", SNV_KEY, "/v", "SNV", view=32)
        self.assertRegex(out, r"SNV\s+REG_DWORD\s+0xffffffff")

        # The font in the fonts folder with its value.
        self.assertEqual((self.fonts / "hmfmmuex.ttc").read_bytes(), self.font)
        _, out = self.session.reg("query", FONTS_KEY, view=32)
        self.assertIn("hmfmmuex.ttc", out)
