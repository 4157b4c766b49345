"""The card-payment module and the store's network code through the setup
run, for a KCP and a JTNet path. The module archives are made here with
Debian's 7-Zip (a library, our ActiveX control, a registry file, an interop
file, a VANDriver folder with a recording driver installer) and unpacked by
the real 7za.exe; the control registers itself in the setup's process, the
registry file goes through Wine's regedit /s, the driver installer records
how it was started. The missing runtime is the engine setup stand-in
(sqlsetup.exe) served under the runtime's name: it registers its product
code as Windows Installer does, so the setup's check finds it. The store
database is the TDS stand-in, which records the statements and the
transaction manager's requests."""

import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import setupwindow as sw
import sqlengine
from e2ecase import CONTROL_CLASS_KEY, WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path
from test_sql_server import COMMON, sevenza_exe

PRODUCT = "FTP/Update/Sauna/Setup/"
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
TARGET = "C:\\Shop\\"
PRODUCTS = r"HKLM\SOFTWARE\Classes\Installer\Products" + "\\"
RUNTIMES = {"vcredist2005": "c1c4f01781cc94c4c8fb1542c0981a2a",
            "vcredist2005plain": "F942F94A19C0F79468FD2B85E5E8677B",
            "vcredist2008_x86.exe": "D20352A90C039D93DBF6126ECE614057",
            "vcredist2015_x86.exe": "47BCE44836B9C5D359C803DB321FE94E"}
SNV_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Audio"
IMPORTED_KEY = r"HKLM\SOFTWARE\CorvaltE2EVan"
STORE_QUERY = "select CONF from MS_STORE where CD_STORE = '0001'"
UPDATE = "update MS_CODE set NM_CODE5 = '%s' where CD_STORE = '0001' and CD_KIND = '01'"
KCP = "KCP (NHN한국사이버결제)"
JTNET = "JTNet (제이티넷)"
# Everything a module of these tests can leave in the system folder.
SYSTEM_ENTRIES = ("KcpPay.dll", "KcpSign.ocx", "kcp.reg", "Interop.KcpLib.dll", "VANDriver",
                  "JtPay.dll", "CorvaltSaunaVANList.ini")
IDOK = 1

ENGINE = None


def setUpModule():
    global ENGINE
    ENGINE = sqlengine.start_for_module(harness.session(), exe_from_env("E2E_SQLSTANDIN_EXE"))


def tearDownModule():
    if ENGINE is not None:
        ENGINE.stop()


def archive(work, name, files):
    """name.7z with the files (relative path -> bytes) at its top level."""
    folder = work / name
    for relative, data in files.items():
        path = folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    subprocess.run(["7zz", "a", "-bd", str(work / (name + ".7z"))] + sorted({r.split("/")[0] for r in files}),
                   cwd=folder, check=True, capture_output=True, timeout=120)
    return (work / (name + ".7z")).read_bytes()


class PaymentModuleTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.engine = ENGINE
        self.engine.configure(answers={STORE_QUERY: [["S" * 200]]})
        self.engine.clear_records()
        self.engine.start_tds()
        drive = self.session.drive_c()
        self.target = drive / "Shop"
        self.system = drive / "windows" / "syswow64"
        self.addCleanup(shutil.rmtree, self.target, ignore_errors=True)

        def clean_system():
            for name in SYSTEM_ENTRIES:
                path = self.system / name
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                elif path.exists():
                    path.unlink()
        self.addCleanup(clean_system)
        # The module installer counts its files as shared files; the counts go with them.
        for name in SYSTEM_ENTRIES:
            self.addCleanup(self.session.reg, "delete",
                            r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs",
                            "/v", "C:\\windows\\syswow64\\" + name, "/f", view=32, check=False)
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(sw.setup_exe()).name
        self.session.reg("add", key, "/v", "Version", "/d", "win10", "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)
        for code in RUNTIMES.values():
            self.addCleanup(self.session.reg, "delete", PRODUCTS + code, "/f", view=32, check=False)
        self.addCleanup(self.session.reg, "delete", SNV_KEY, "/v", "SNV", "/f", view=32, check=False)
        for view in (32, 64):
            self.addCleanup(self.session.reg, "delete", IMPORTED_KEY, "/f", view=view, check=False)
        self.addCleanup(self.session.reg, "delete", CONTROL_CLASS_KEY, "/f", view=64, check=False)
        self.work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.calls = self.work / "calls"
        self.calls.mkdir()
        self.runtime_record = self.work / "runtime.json"
        standin = Path(exe_from_env("E2E_STANDIN_EXE"))
        self.standin = standin.read_bytes()
        self.activex = Path(exe_from_env("E2E_ACTIVEX_OCX")).read_bytes()
        self.runtime = standin.with_name("sqlsetup.exe").read_bytes()
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())

    def start_run(self, network, missing_runtime, runtime_exit=None, runtime_registers=True):
        """Starts a run with only the module ticked, every runtime but one
        present; the missing one's package registers its product (or not)
        and exits with runtime_exit (0 when None). The program and the first
        box it shows."""
        for name, code in RUNTIMES.items():
            if name != missing_runtime:
                self.session.reg("add", PRODUCTS + code, "/v", "ProductName", "/d", "runtime " + name,
                                 "/f", view=32)
        self.serve(COMMON + missing_runtime, self.runtime)
        env = dict(self.engine.program_env(), CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.runtime_record),
                   CORVALT_E2E_CALLS_DIR=windows_path(self.calls))
        if runtime_registers:
            env["CORVALT_E2E_SQLSETUP_THEN"] = 'reg add "%s%s" /v ProductName /d "%s" /f /reg:32' % (
                PRODUCTS, RUNTIMES[missing_runtime], missing_runtime)
        if runtime_exit is not None:
            env["CORVALT_E2E_SQLSETUP_EXIT"] = str(runtime_exit)
        program = self.start(sw.setup_exe(), env=env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.VAN)
        window.select_van(network)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        return program, self.wait_msgbox(program, timeout=90)

    def run_setup(self, network, missing_runtime):
        """A run with only the module ticked that ends with the completion message."""
        program, box = self.start_run(network, missing_runtime)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT, "log:\n" + self.log())
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", IDOK)

    def log(self):
        logs = sorted((self.target / "Log").glob("Setup_*.log"))
        return logs[-1].read_bytes().decode("cp949", errors="replace") if logs else ""

    def van_list(self):
        data = (self.system / "CorvaltSaunaVANList.ini").read_bytes()
        self.assertTrue(data.endswith(b"\r\n"), data)
        return data.decode("cp949").split("\r\n")[:-1]

    def assert_runtime_ran(self, name):
        started = json.loads(self.runtime_record.read_text(encoding="utf-8"))
        self.assertTrue(started["program"].lower().endswith("\\" + name), started["program"])
        self.assertEqual(started["arguments"][1:], ["/q"])
        _, out = self.session.reg("query", PRODUCTS + RUNTIMES[name], "/v", "ProductName", view=32)
        self.assertIn(name, out)

    def assert_store_told(self, code):
        records = self.engine.records()
        logins = [r for r in records if r["event"] == "login"]
        self.assertTrue(logins, records)
        self.assertEqual({(r["user"], r["database"], r["ok"]) for r in logins}, {("vudore", "CorvaltSauna", True)})
        steps = [r.get("sql") or "transaction " + str(r["request"]) for r in records
                 if r["event"] in ("batch", "transaction")]
        self.assertIn(STORE_QUERY, steps)
        self.assertIn(UPDATE % code, steps)
        self.assertLess(steps.index(STORE_QUERY), steps.index(UPDATE % code))
        # Inside one transaction: begun before the query, committed right
        # after the update. (FreeTDS, with autocommit off, then rolls back the
        # empty transaction it keeps open when the connection closes.)
        self.assertIn("transaction begin", steps[:steps.index(STORE_QUERY)], steps)
        after = [s for s in steps[steps.index(UPDATE % code) + 1:] if s.startswith("transaction ")]
        self.assertEqual(after[:1], ["transaction commit"], steps)

    def test_kcp_module_from_the_servers_archive(self):
        self.serve(COMMON + "KCP.7z", archive(self.work, "KCP", {
            "KcpPay.dll": b"stand-in payment library\r\n",
            "KcpSign.ocx": self.activex,
            "kcp.reg": b'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CorvaltE2EVan]\r\n"Network"="KCP"\r\n',
            "Interop.KcpLib.dll": b"stand-in interop assembly\r\n",
            "VANDriver/KcpUsb.exe": self.standin,
        }))
        self.run_setup(KCP, "vcredist2008_x86.exe")
        self.assert_runtime_ran("vcredist2008_x86.exe")

        # Unpacked into the system and the target folder; the interop file
        # gone from both, the driver folder gone from the system folder.
        for folder in (self.system, self.target):
            for name in ("KcpPay.dll", "KcpSign.ocx", "kcp.reg"):
                self.assertTrue((folder / name).is_file(), "%s missing in %s" % (name, folder))
            self.assertFalse((folder / "Interop.KcpLib.dll").exists(), folder)
        self.assertTrue((self.target / "VANDriver" / "KcpUsb.exe").is_file())
        self.assertFalse((self.system / "VANDriver").exists())
        lines = self.van_list()
        self.assertEqual(lines[0], "[KCP]")
        self.assertEqual(sorted(lines[1:]),
                         sorted(["KcpPay.dll", "KcpSign.ocx", "kcp.reg", "Interop.KcpLib.dll", "VANDriver"]))

        # The control registered itself from the system folder; the registry
        # file was imported; the driver installer ran once from the system folder.
        _, out = self.session.reg("query", CONTROL_CLASS_KEY + r"\InprocServer32", view=64)
        self.assertIn("syswow64\\kcpsign.ocx", out.lower())
        _, out = self.session.reg("query", IMPORTED_KEY, "/v", "Network", view=64)
        self.assertRegex(out, r"Network\s+REG_SZ\s+KCP")
        calls = (self.calls / "KcpUsb.calls.jsonl").read_text(encoding="utf-8").splitlines()
        self.assertEqual(len(calls), 1, calls)
        self.assertIn("syswow64\\vandriver\\kcpusb.exe", json.loads(calls[0])["commandLine"].lower())

        _, out = self.session.reg("query", SNV_KEY, "/v", "SNV", view=32)
        self.assertRegex(out, r"SNV\s+REG_DWORD\s+0xffffffff")
        self.assert_store_told("6")

        # The marker lets the next start go on: the window comes up with
        # the installed network chosen, and no refusal.
        program = self.start(sw.setup_exe())
        window = sw.SetupWindow.opened(self, program)
        self.assertEqual(window.state()["van"], 3)  # KCP
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)

    def test_jtnet_module_named_by_the_setup_file(self):
        setup_file = self.session.served_path(PRODUCT + "COrvaltSetup.ini")
        self.serve(PRODUCT + "COrvaltSetup.ini", setup_file.read_bytes() + b"\r\n[VAN]\r\njtnet=JTNet_IC\r\n")
        self.serve(COMMON + "JTNet_IC.7z", archive(self.work, "JTNet_IC", {"JtPay.dll": b"stand-in library\r\n"}))
        self.run_setup(JTNET, "vcredist2015_x86.exe")
        self.assert_runtime_ran("vcredist2015_x86.exe")
        self.assertEqual(self.van_list(), ["[JTNet_IC]", "JtPay.dll"])
        self.assertTrue((self.system / "JtPay.dll").is_file())
        self.assertTrue((self.target / "JtPay.dll").is_file())
        # Windows 10: no runtime update package is asked for.
        requested = [path for _, path, _ in self.session.server_requests()]
        self.assertFalse([p for p in requested if "KB2999226" in p], requested)
        self.assertFalse([p for p in requested if p.endswith("/JTNET.7z")], requested)
        self.assert_store_told("8")

    def test_a_runtime_that_needs_a_restart_leaves_the_module_uninstalled(self):
        """The 2008 runtime's package exits with 3010 and registers nothing:
        the module is not installed, no list, no marker, no network code."""
        self.serve(COMMON + "KCP.7z", archive(self.work, "KCP", {"KcpPay.dll": b"stand-in payment library\r\n"}))
        program, box = self.start_run(KCP, "vcredist2008_x86.exe", runtime_exit=3010, runtime_registers=False)
        self.assertEqual(normalise_breaks(box["text"]), normalise_breaks(
            KCP + " VAN 모듈을(를) 설치하지 못했습니다.\rvcredist2008_x86.exe: 재부팅해야 설치가 끝납니다 "
            "(종료 코드 3010).\r재부팅 후 다시 설치하여 주십시오."), "log:\n" + self.log())
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
        # No completion message: the window stays for the engineer.
        hwnd, _ = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(program)

        started = json.loads(self.runtime_record.read_text(encoding="utf-8"))
        self.assertTrue(started["program"].lower().endswith("\\vcredist2008_x86.exe"), started["program"])
        rc, _ = self.session.reg("query", PRODUCTS + RUNTIMES["vcredist2008_x86.exe"], view=32, check=False)
        self.assertNotEqual(rc, 0)
        self.assertFalse((self.system / "CorvaltSaunaVANList.ini").exists())
        self.assertFalse((self.system / "KcpPay.dll").exists())
        # The module's step ended before its archive: 7-Zip never unpacked
        # it (the archive may have come ahead while the steps before ran).
        log = self.log()
        self.assertFalse([line for line in log.splitlines() if "<InstallVanModule" in line and "7za.exe" in line], log)
        self.assertFalse((self.target / "KcpPay.dll").exists())
        rc, out = self.session.reg("query", SNV_KEY, "/v", "SNV", view=32, check=False)
        self.assertNotEqual(rc, 0, out)
        statements = [r.get("sql") for r in self.engine.records() if r["event"] == "batch"]
        self.assertFalse([q for q in statements if q and q.startswith("update MS_CODE")], statements)


if __name__ == "__main__":
    unittest.main()
