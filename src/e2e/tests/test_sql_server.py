"""SQL Server Express through the setup run: the 2014 engine's two real
7-Zip volumes (made here with Debian's 7-Zip) unpacked by the real 7za.exe
(from the npm package 7zip-bin) that the sample update server holds for the
test, and the engine setup stand-in (sqlsetup.exe as Setup.exe) started
hidden with the exact unattended parameters. The stand-in registers no
engine, so the fresh inventory finds none and the run ends with the failure
report: with the error of a summary log when the stand-in leaves one, with
the manual-install question when the setup cannot be started at all."""

import getpass
import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

import setupwindow as sw
from e2ecase import WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path

ROOT = Path(__file__).resolve().parents[3]
CACHE = ROOT / "build" / "e2e-cache"
SEVEN_ZIP_BIN = "7zip-bin@5.2.0"
COMMON = "FTP/Update/Common/Setup/"
VOLUME = "SQLEXPRWT2014_x64_KOR.7z.00"
LICENCE_TITLE = "Microsoft SQL Server 소프트웨어 사용권 계약서"
RESTART_WARNING = ("'%s' 설치에 필요한\n'Microsoft Windows PowerShell'을 설치하는 도중 "
                   "시스템이 재부팅됩니다.\n재부팅 후 설치 프로그램이 자동으로 실행되지 않으면 "
                   "다시 실행하십시오.")
REBOOT_PENDING = "기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다."
FAILED = "%s을(를) 설치하지 못했습니다.\n" % sw.ENGINE_2014
PARAMETERS = (
    "/QUIETSIMPLE /ACTION=Install /IACCEPTSQLSERVERLICENSETERMS=true /FEATURES=SQL,IS,Tools "
    "/INSTANCEID=MSSQLSERVER /INSTANCENAME=MSSQLSERVER "
    "/AGTSVCACCOUNT=\"NT AUTHORITY\\NETWORK SERVICE\" /SECURITYMODE=\"SQL\" /SAPWD=%s "
    "/SQLSVCACCOUNT=\"NT Service\\MSSQLSERVER\" /SQLSYSADMINACCOUNTS=\"%s\" "
    "/ISSVCACCOUNT=\"NT AUTHORITY\\Network Service\" /SQLCOLLATION=\"Korean_Wansung_CI_AS\" "
    "/TCPENABLED=1 ")
SA_PASSWORD = "Te5t-sa"
IDOK, IDYES, IDNO = 1, 6, 7
SW_HIDE = 0
# The engine's setup is unpacked into the private working folder (under the
# shared application data folder, whichever Windows names it).
WORK_FOLDER = r"C:\\[^\n]*\\CorvaltPOS Setup[^\\\n]*\\7ZipSfx\.\d{3}\\SQL2014"
WORK_SETUP = r"^c:\\.*\\corvaltpos setup[^\\]*\\7zipsfx\.\d{3}\\sql2014\\setup\.exe$"


def sevenza_exe():
    """The real 7-Zip command-line program for Windows x64, from the npm
    package (fetched once into the cache)."""
    exe = CACHE / "7zip-bin-5.2.0" / "win" / "x64" / "7za.exe"
    if exe.is_file():
        return exe
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run(["npm", "pack", SEVEN_ZIP_BIN, "--silent"], cwd=tmp,
                             capture_output=True, text=True, timeout=300, check=True)
        tgz = Path(tmp) / out.stdout.strip().splitlines()[-1]
        with tarfile.open(tgz) as archive:
            for member in ("package/win/x64/7za.exe", "package/win/ia32/7za.exe"):
                target = CACHE / "7zip-bin-5.2.0" / member[len("package/"):]
                target.parent.mkdir(parents=True, exist_ok=True)
                with archive.extractfile(member) as src, open(target, "wb") as dst:
                    shutil.copyfileobj(src, dst)
    return exe


def two_volumes(setup_exe, folder):
    """The engine package as 7-Zip makes it: Setup.exe split into exactly
    two volumes, .001 and .002."""
    shutil.copyfile(setup_exe, folder / "Setup.exe")
    half = os.path.getsize(folder / "Setup.exe") // 2 + 4096
    subprocess.run(["7zz", "a", "-bd", "-mx0", "-v%db" % half, VOLUME[:-3], "Setup.exe"],
                   cwd=folder, check=True, capture_output=True, timeout=120)
    volumes = sorted(p.name for p in folder.glob(VOLUME[:-3] + ".*"))
    if volumes != [VOLUME + "1", VOLUME + "2"]:
        raise AssertionError("7-Zip made %s" % volumes)
    return [(folder / v).read_bytes() for v in volumes]


class SqlServerTest(WineTestCase):

    def setUp(self):
        super().setUp()
        self.shop = self.session.drive_c() / "Shop"
        self.addCleanup(shutil.rmtree, self.shop, ignore_errors=True)
        self.record = self.session.tmp / "sqlsetup-record.json"
        self.addCleanup(lambda: self.record.exists() and self.record.unlink())
        summary_dir = self.session.drive_c() / "Program Files" / "Microsoft SQL Server" / "120"
        self.addCleanup(shutil.rmtree, summary_dir, ignore_errors=True)
        # The setup sees Windows 10 (its manifest names it): no Administrator rule.
        key = r"HKCU\Software\Wine\AppDefaults\%s" % Path(sw.setup_exe()).name
        self.session.reg("add", key, "/v", "Version", "/d", "win10", "/f")
        self.addCleanup(self.session.reg, "delete", key, "/f", check=False)
        # The packages on the update server.
        work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        sqlsetup = Path(exe_from_env("E2E_STANDIN_EXE")).with_name("sqlsetup.exe")
        self.volumes = two_volumes(sqlsetup, work)
        self.serve(COMMON + "7za.exe", sevenza_exe().read_bytes())
        for i, data in enumerate(self.volumes, 1):
            self.serve(COMMON + VOLUME + str(i), data)

    def ok(self, box, expected):
        self.assertEqual(normalise_breaks(box["text"]), expected)
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDOK, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")

    def run_engine(self, env):
        """Ticks the 2014 engine (the database files come with it; the run
        stops before them), agrees to the licence and passes the
        restart warning; returns the program and the first box after it."""
        env = dict(env, CORVALT_SA_PASSWORD=SA_PASSWORD,
                   CORVALT_E2E_SQLSETUP_RECORD=windows_path(self.record))
        self.program = self.start(sw.setup_exe(), env=env)
        window = sw.SetupWindow.opened(self, self.program)
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        window.set_folder("C:\\Shop")
        window.press(sw.SETUP_BUTTON)
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.session.driver("press", "--hwnd", licence, "--button", "동의", "--timeout", 5)
        self.ok(self.wait_msgbox(self.program), RESTART_WARNING % sw.ENGINE_2014)
        box = self.wait_msgbox(self.program, timeout=60)
        if normalise_breaks(box["text"]).startswith(REBOOT_PENDING):
            # A fresh prefix may carry pending renames: go on without restarting.
            self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDNO, "--timeout", 5)
            self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "box stays open")
            box = self.wait_msgbox(self.program, timeout=60)
        return window, box

    def finish(self, window):
        state = window.wait_for({"close enabled": True, "boxes": {sw.ENGINE: 0}})
        self.assertTrue(state["close enabled"], "window left locked")
        self.assertEqual(state["boxes"][sw.ENGINE], 0, "engine box still ticked")
        window.press(sw.CLOSE_BUTTON)
        self.assert_exits(self.program)

    def log(self):
        logs = sorted((self.shop / "Log").glob("Setup_*.log"))
        self.assertEqual(len(logs), 1, "no log")
        return logs[0].read_bytes().decode("cp949")

    def test_2014_volumes_unpacked_setup_run_hidden_summary_error_shown(self):
        # The stand-in fails the way the real setup does: a UTF-8 summary log
        # whose last exit message holds the error.
        summary = self.session.tmp / "summary-2014.txt"
        self.addCleanup(lambda: summary.exists() and summary.unlink())
        summary.write_bytes(
            ("Overall summary:\r\n  Final result:                  실패\r\n"
             "  Exit message:                  첫 번째 오류\r\n"
             "  Exit message:                  SQL Server 서비스를 시작하지 못했습니다.\r\n"
             "  Start time:                    2026-12-15 05:00:00\r\n").encode("utf-8"))
        requests = len(self.session.server_requests())
        window, box = self.run_engine({"CORVALT_E2E_SQLSETUP_SUMMARY":
                                       "120|" + windows_path(summary)})
        self.ok(box, FAILED + "SQL Server 서비스를 시작하지 못했습니다.")

        # The setup program received exactly the unattended parameters, hidden.
        started = json.loads(self.record.read_text(encoding="utf-8"))
        account = "%s\\%s" % (socket.gethostname().split(".")[0].upper()[:15], getpass.getuser())
        self.assertTrue(started["commandLine"].endswith(" " + PARAMETERS % (SA_PASSWORD, account)),
                        started["commandLine"])
        # Run from the private working folder, never from the product folder.
        self.assertRegex(started["program"].lower(), WORK_SETUP)
        self.assertEqual(started["showWindow"], SW_HIDE)
        # The two volumes and 7za.exe came from the common folder; the real
        # 7za.exe unpacked them (the stand-in ran from the work folder), and
        # the work folder is gone after the setup ran.
        fetched = [p for m, p, s in self.session.server_requests()[requests:] if m == "GET"]
        for name in ("7za.exe", VOLUME + "1", VOLUME + "2"):
            self.assertIn("/" + COMMON + name, fetched)
        self.assertFalse((self.shop / "SQL2014").exists(), "work folder left behind")
        # The log names the command line with the password masked.
        log = self.log()
        self.assertIn("/SAPWD=******** /SQLSVCACCOUNT=", log)
        self.assertNotIn(SA_PASSWORD, log)
        self.finish(window)

    def test_2014_cut_volume_asks_about_the_manual_setup(self):
        # The second volume cut short: 7za cannot unpack, there is no
        # Setup.exe to start, no summary log: the manual-install question
        # (No), then the closing report with the system's text.
        self.serve(COMMON + VOLUME + "2", self.volumes[1][: len(self.volumes[1]) // 2])
        window, box = self.run_engine({})
        self.assertRegex(normalise_breaks(box["text"]),
                         "^" + re.escape("%s를 설치하지 못했습니다.\n설치 오류가 계속될 경우 아래 폴더에서 수동으로 "
                                         "설치해 보십시오.\n" % sw.ENGINE_2014) +
                         WORK_FOLDER + re.escape("\n'예'를 누르면 해당 폴더가 열립니다.") + "$")
        self.assertFalse((self.shop / "SQL2014").exists(), "unpacked in the product folder")
        self.session.driver("press", "--hwnd", box["hwnd"], "--id", IDNO, "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=box["hwnd"]), "question stays open")
        box = self.wait_msgbox(self.program)
        self.assertTrue(normalise_breaks(box["text"]).startswith(FAILED), box["text"])
        self.assertGreater(len(normalise_breaks(box["text"])), len(FAILED), "no system text")
        self.ok(box, normalise_breaks(box["text"]))
        self.assertFalse(self.record.exists(), "a setup ran")
        self.assertIn("Setup.exe 파일 없음", self.log())
        self.finish(window)


if __name__ == "__main__":
    unittest.main()
