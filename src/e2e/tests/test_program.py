"""A run with both programs from a bare prefix: the sample product's files in
their folders, its ActiveX control registered, the uninstall entry and the
product key, the store's Config.ini kept and completed, the updater started,
three shortcuts that resolve to their targets, and the firewall commands as
netsh received them. A second run keeps the store's Config.ini."""

import json
import re
import unittest

import setupwindow as sw
from e2ecase import (COMMON_DESKTOP, COMMON_PROGRAMS, CONTROL_CLASS_KEY, UNINSTALL_KEY,
                     WineTestCase)
from harness import normalise_breaks, windows_path

DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
# A target folder with characters that quoting and shells trip over.
FOLDER = "매장 'A&B' 100%"
TARGET = "C:\\%s\\" % FOLDER
PRODUCT_KEY = r"HKLM\SOFTWARE\CorvaltPOS\CorvaltSauna"
GROUP = "코르발트포스\\코르발트포스 사우나"
# The store's own settings, as its programs wrote them (code page 949).
STORE_CONFIG = ("[공통]\r\nDB_IP=192.168.0.7\r\nDB_PORT=1433\r\nDB_NAME=Store\r\n"
                "매장코드=0042\r\n[POS]\r\nPOS_IP=192.168.0.8\r\n프린터=EPSON\r\n")


class ProgramInstallTest(WineTestCase):

    def setUp(self):
        super().setUp()
        drive = self.session.drive_c()
        self.target = drive / FOLDER
        self.track_installation(FOLDER, sw.setup_exe())
        self.netsh_calls = self.record_netsh() / "netsh.calls.jsonl"
        self.addCleanup(lambda: self.netsh_calls.exists() and self.netsh_calls.unlink())
        overrides = self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n"
        self.env = {"WINEDLLOVERRIDES": overrides}

    def run_setup(self):
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        self.press_and_watch(program, box["pid"], box["hwnd"], "--id", 1)

    def reg_values(self, key, view):
        """The key's values as ("REG_SZ", text) or ("REG_DWORD", number),
        read from `reg export` (UTF-16; `reg query` output loses Hangul)."""
        exported = self.session.tmp / "export.reg"
        self.addCleanup(lambda: exported.exists() and exported.unlink())
        rc, out = self.session.reg("export", key, windows_path(exported), "/y", view=view,
                                   check=False)
        self.assertEqual(rc, 0, "%s missing: %s" % (key, out))
        values = {}
        for line in exported.read_bytes().decode("utf-16").splitlines()[2:]:
            if line.startswith("["):
                if values:
                    break  # a subkey follows
                continue
            m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$', line)
            if not m:
                continue
            name = "(Default)" if m.group(1) == "@" else re.sub(r"\\(.)", r"\1", m.group(2))
            if m.group(4) is not None:
                values[name] = ("REG_DWORD", int(m.group(4), 16))
            else:
                values[name] = ("REG_SZ", re.sub(r"\\(.)", r"\1", m.group(3)))
        return values

    def shortcut(self, relative):
        path = self.session.drive_c() / relative
        self.assertTrue(path.is_file(), "no shortcut %s" % relative)
        # Wine keeps the target in the shortcut's ANSI part too: read it in
        # the code page of the Korean Windows that wrote it.
        r = self.session.driver("shortcut", windows_path(path), lang="ko", check=False)
        self.assertEqual(r.rc, 0, "shortcut %s: %s" % (relative, r.stderr))
        return r.json_lines()[0]

    def test_both_programs_from_a_bare_prefix(self):
        self.target.mkdir()
        config = self.target / "Config.ini"
        config.write_bytes(STORE_CONFIG.encode("cp949"))

        self.run_setup()

        drive = self.session.drive_c()
        placed = {
            self.target / "RudivEVI.exe": None,
            self.target / "CorvaltSauna.exe": None,
            self.target / "Updater.exe": None,
            self.target / "CorvaltSign.ocx": None,
            self.target / "POP" / "FORM" / "Receipt.frm": b"receipt form of the sample product\r\n",
            self.target / "DLL" / "CorvaltReport.dll": b"sample library CorvaltReport.dll\r\n",
            self.target / "Download" / "Patch.txt": b"sample patch\r\n",
            self.target / "Readme.txt": b"sample readme\r\n",
            self.target / "manual.chm": b"sample help file\r\n",
            self.target / "매뉴얼.chm": b"sample help file\r\n",
            drive / "windows" / "syswow64" / "CorvaltE2ESys.dll": b"sample library CorvaltE2ESys.dll\r\n",
            drive / "windows" / "CorvaltE2EWin.dll": b"sample library CorvaltE2EWin.dll\r\n",
            drive / "windows" / "SaunaSetup.exe": None,
        }
        for path, body in placed.items():
            self.assertTrue(path.is_file(), "%s not installed" % path)
            if body is not None:
                self.assertEqual(path.read_bytes(), body, path)

        # The control registered itself in the setup's process.
        control = self.reg_values(CONTROL_CLASS_KEY + r"\InprocServer32", 64)
        self.assertEqual(control["(Default)"][1].lower(), (TARGET + "CorvaltSign.ocx").lower())

        uninstaller = "C:\\windows\\SaunaSetup.exe"
        entry = self.reg_values(UNINSTALL_KEY, 32)
        self.assertEqual(entry["DisplayName"], ("REG_SZ", "코르발트포스 사우나"))
        self.assertEqual(entry["UninstallString"][1].lower(),
                         ('%s /uninstall "%s" Sauna' % (uninstaller, TARGET)).lower())
        self.assertEqual(entry["DisplayIcon"][1].lower(), uninstaller.lower())
        self.assertEqual(entry["Publisher"], ("REG_SZ", "코르발트포스"))
        self.assertRegex(entry["DisplayVersion"][1], r"^\d+\.\d+$")
        for name in ("NoModify", "NoRepair"):
            self.assertEqual(entry[name], ("REG_DWORD", 1), name)
        product = self.reg_values(PRODUCT_KEY, 32)
        self.assertEqual(product["SaunaPath"], ("REG_SZ", TARGET))
        self.assertEqual(product["Path"], ("REG_SZ", TARGET))

        # The store's settings stay as they were, the missing keys follow.
        text = config.read_bytes().decode("cp949")
        self.assertTrue(text.replace("\r\n", "\n").startswith("[공통]\nDB_IP=192.168.0.7\nDB_PORT=1433\n"
                                                              "DB_NAME=Store\n매장코드=0042\n"), text)
        for line in ("POS_IP=192.168.0.8", "프린터=EPSON", "[MAIN]", "OKCASHBAG=0", "[FTP]", "UPDATE=1"):
            self.assertIn(line, text.splitlines())
        self.assertNotIn("DB_USER", text)
        self.assertFalse((self.target / "_config_.bak").exists())

        # The updater was started once, hidden, with "saunasetup".
        calls = (self.target / "Updater.calls.jsonl").read_text(encoding="utf-8").splitlines()
        self.assertEqual(len(calls), 1, calls)
        started = json.loads(calls[0])
        self.assertEqual(started["arguments"][1:], ["saunasetup"])
        self.assertEqual(started["showWindow"], 0)

        # Three shortcuts, read back through the shell's link object.
        links = {
            COMMON_DESKTOP + "/코르발트포스 사우나 관리.lnk": (TARGET + "CorvaltSauna.exe", ""),
            COMMON_DESKTOP + "/코르발트포스 사우나 POS.lnk": (TARGET + "RudivEVI.exe", ""),
            COMMON_PROGRAMS + "/" + GROUP.replace("\\", "/") + "/코르발트포스 사우나 관리.lnk":
                (TARGET + "CorvaltSauna.exe", ""),
            COMMON_PROGRAMS + "/" + GROUP.replace("\\", "/") + "/코르발트포스 사우나 POS.lnk":
                (TARGET + "RudivEVI.exe", ""),
            COMMON_PROGRAMS + "/" + GROUP.replace("\\", "/") + "/코르발트포스 사우나 제거.lnk":
                (uninstaller, '/uninstall "%s"' % TARGET),
        }
        for relative, (target, arguments) in links.items():
            link = self.shortcut(relative)
            self.assertEqual(link["target"].lower(), target.lower(), relative)
            self.assertEqual(link["arguments"], arguments, relative)
            self.assertEqual(link["workingFolder"].lower(), target.rsplit("\\", 1)[0].lower(), relative)
        self.assertFalse((drive / COMMON_DESKTOP / "코르발트포스 사우나 제거.lnk").exists())

        # netsh received the firewall commands of Windows 7, exactly.
        commands = [json.loads(line)["commandLine"].split(" ", 1)[1] for line in
                    self.netsh_calls.read_text(encoding="utf-8").splitlines()]
        expected = []
        for name, exe in (("코르발트포스 사우나 관리", "CorvaltSauna.exe"),
                          ("코르발트포스 사우나 POS", "RudivEVI.exe")):
            for direction in ("in", "out"):
                expected.append('advfirewall firewall add rule name="%s" dir=%s action=allow '
                                'program="%s%s" enable=yes' % (name, direction, TARGET, exe))
        self.assertEqual(commands, expected)

        # A second run over the first keeps the store's Config.ini.
        after_first = config.read_bytes()
        self.run_setup()
        self.assertEqual(config.read_bytes(), after_first)
        self.assertEqual(len((self.target / "Updater.calls.jsonl").read_text(
            encoding="utf-8").splitlines()), 2)

    def test_a_file_list_swapped_by_someone_who_cannot_sign_installs_nothing(self):
        # The program's file list and its line in SHA256SUMS replaced, the
        # signature left as the maker made it: the list names another program.
        self.serve_unsigned("FTP/Update/Sauna/Setup/COrvaltSetup.ini",
                            "[POS]\r\nRudivEVI.exe=APP\r\nEvil.exe=APP\r\n")
        program = self.start(sw.setup_exe(), env=self.env)
        window = sw.SetupWindow.opened(self, program)
        window.tick(sw.BACK_OFFICE)
        window.tick(sw.POS)
        window.set_folder(TARGET)
        window.press(sw.SETUP_BUTTON)
        box = self.wait_msgbox(program)
        self.assertEqual(normalise_breaks(box["text"]),
                         "코르발트포스 사우나 파일(COrvaltSetup.ini)을 다운로드 하지 못해 설치를 진행할 수 없습니다.")
        installed = sorted(p.name for p in self.target.rglob("*") if p.is_file()) if self.target.exists() else []
        self.assertFalse([n for n in installed if n.lower().endswith((".exe", ".ini", ".dll", ".ocx"))], installed)
        log = "\n".join(p.read_bytes().decode("cp949", "replace") for p in (self.target / "Log").glob("*.log"))
        self.assertIn("SHA256SUMS 서명 검증 실패", log)
        self.assertFalse((self.session.drive_c() / "windows" / "SaunaSetup.exe").exists())


if __name__ == "__main__":
    unittest.main()
