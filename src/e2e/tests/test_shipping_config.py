"""The shipping program ignores the test switches and the settings in its
environment.

An elevated setup inherits the user's environment (HKCU\\Environment, which
any program of the user can write), so the program that ships must not read
the switches the test builds read: other trusted keys
(CORVALT_SIGNING_KEYS), folders without lists
(CORVALT_ACCEPT_SERVER_WITHOUT_LISTS) and the Wine test hooks
(CORVALT_E2E_RUN, CORVALT_E2E_DBCONFIG); nor the settings (server host,
homepage, passwords, time-outs, transfer floor, fetching ahead), which it
takes from HKLM\\SOFTWARE\\CorvaltPOS\\Setup only. This machine's Wine runs
64-bit programs only, so the program under test is the x86_64 build
configured as the shipping one (CORVALT_SHIPPING_CONFIG=ON,
build/mingw64-shipping, $E2E_SHIPPING_CONFIG_EXE), which trusts only the key
pair scripts/build.sh made for that build folder (shipping-config-key.pem
beside the program) and never the TEST-ONLY key.

Every run is unattended (/silent, the POS program alone into C:\\ShipCheck\\)
with every switch set, against the session's update server, whose host is
in the prefix's HKLM key:
- the test build installs from a server that only the switches open (lists
  signed with the TEST-ONLY key, the product folder without lists) and runs
  the hooks: the switches reach the program and would open it;
- the shipping configuration refuses that server at its version check
  (exit 1602, the lists signed by a key it does not know);
- with the common folder signed by its own key and the product folder
  without lists, it refuses the product's file list (exit 1603, the download
  message);
- the same content signed with its own key installs (exit 0), and no hook
  ran: the build works, so the refusals above are the switches' doing;
- with every setting's variable also in the prefix's HKCU\\Environment and
  in the process environment, the host naming a decoy listener, it still
  installs from the HKLM host and the decoy sees no connection; the test
  build, given the decoy only through HKCU\\Environment, goes to the decoy:
  the user's variables do reach the programs."""

import json
import shutil
import socket
import tempfile
import threading
import unittest
from pathlib import Path

import harness
from e2ecase import UNINSTALL_KEY, WineTestCase, exe_from_env
from harness import windows_path

FOLDER = "ShipCheck"
TARGET = "C:\\%s\\" % FOLDER
COMMON = "FTP/Update/Common/Setup"
PRODUCT = "FTP/Update/Sauna/Setup"
# The private half of the one key the shipping-configuration build trusts,
# made by scripts/build.sh beside the program.
OWN_KEY_NAME = "shipping-config-key.pem"
# The administrators' settings key (32-bit view) and its host value.
SETTINGS_KEY = r"HKLM\SOFTWARE\CorvaltPOS\Setup"
HOST_VALUE = "UpdateServerHost"
USER_ENVIRONMENT = r"HKCU\Environment"
ANSWERS = ("[Setup]\r\n"
           "BackOffice=no\r\n"
           "POS=yes\r\n"
           "Network=none\r\n"
           "Engine=none\r\n"
           "DatabaseFiles=no\r\n"
           "Folder=%s\r\n" % TARGET)
EXIT_DONE, EXIT_REFUSED, EXIT_FAILED = 0, 1602, 1603
DONE_TEXT = "코르발트포스 사우나 설치가 완료 되었습니다."
UNKNOWN_KEYS = "서버 목록이 이 설치 프로그램이 모르는 키로만 서명됨"
NOT_TRUSTED = "SHA256SUMS 서명 검증 실패: 서명이 신뢰하는 키와 맞지 않음"
NO_LIST = "서버에 SHA256SUMS 없음: 서명된 목록 없이는 받지 않습니다"
UNCHECKED = "서버에 SHA256SUMS 없음, 설정에 따라 검증 없이 사용"
LIST_NOT_DOWNLOADED = "코르발트포스 사우나 파일(COrvaltSetup.ini)을 다운로드 하지 못해 설치를 진행할 수 없습니다."
DBCONFIG_HOOK = "E2EDBConfig"
# A program file of the POS program (COrvaltSetup.ini's POS section).
POS_PROGRAM = "RudivEVI.exe"
# How long one unattended run may take (a few seconds here).
RUN_TIMEOUT = 90


def shipping_config_exe():
    return exe_from_env("E2E_SHIPPING_CONFIG_EXE")


def own_key():
    """The private key beside the program: part of that build, so a program
    given without it fails the test."""
    key = Path(shipping_config_exe()).resolve().parent / OWN_KEY_NAME
    if not key.is_file():
        raise AssertionError("%s missing (scripts/build.sh makes it with the build)" % key)
    return key


class Decoy:
    """A TCP listener on 127.0.0.1 that counts the connections it gets and
    closes each at once."""

    def __init__(self):
        self.connections = 0
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.2)
        self.host = "127.0.0.1:%d" % self._socket.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            connection.close()

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._socket.close()


class ShippingConfigTest(WineTestCase):

    def setUp(self):
        super().setUp()
        shipping = shipping_config_exe()
        self.work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.target = self.session.drive_c() / FOLDER
        self.track_installation(FOLDER, shipping)
        # The administrators' setting that points every build at the session's server.
        self.addCleanup(self.session.reg, "delete", SETTINGS_KEY, "/f", view=32, check=False)
        self.session.reg("add", SETTINGS_KEY, "/v", HOST_VALUE, "/t", "REG_SZ",
                         "/d", self.session.server_host, "/f", view=32)
        self.answers = self.work / "store.ini"
        self.answers.write_bytes(ANSWERS.encode("cp949"))
        # The stand-in installer records its start in this file, when a hook runs it.
        self.hook_record = self.work / "hook-run.json"
        self.switches = {
            "CORVALT_SIGNING_KEYS": harness.TEST_PUBLIC_KEY.read_text().strip(),
            "CORVALT_ACCEPT_SERVER_WITHOUT_LISTS": "1",
            "CORVALT_E2E_RUN": "%s|%s 0" % (windows_path(exe_from_env("E2E_STANDIN_EXE")),
                                            windows_path(self.hook_record)),
            "CORVALT_E2E_DBCONFIG": "127.0.0.1|ShipCheck",
        }

    def run_silent(self, exe, name, env=None):
        """Runs `exe` unattended with every switch set (and `env` over them);
        (exit code, the /log file's text)."""
        log_file = self.work / ("%s.log" % name)
        command_line = '"%s" /silent /answers="%s" /log="%s"' % (
            windows_path(exe), windows_path(self.answers), windows_path(log_file))
        starter = self.start(self.session.uidriver, ["run-wait", command_line], name=name,
                             env=dict(self.switches, **(env or {})))
        self.assertEqual(self.assert_exits(starter, timeout=RUN_TIMEOUT), 0, starter.log())
        codes = [json.loads(line) for line in starter.log().splitlines() if line.startswith('{"exitCode"')]
        self.assertTrue(codes, starter.log())
        log = log_file.read_bytes().decode("cp949") if log_file.exists() else ""
        return codes[-1]["exitCode"], log

    def serve_only_the_switches_open(self):
        """Lists signed with the TEST-ONLY key (the session's signing), and
        the product folder without lists."""
        self.serve_without_list(PRODUCT)

    def assert_nothing_installed(self, log):
        self.assertFalse((self.target / POS_PROGRAM).exists(), "the program was installed\n" + log)
        self.assertNotEqual(self.session.reg("query", UNINSTALL_KEY, view=32, check=False)[0], 0,
                            "the uninstall entry was written\n" + log)

    def assert_no_hook_ran(self, log):
        self.assertFalse(self.hook_record.exists(), "the CORVALT_E2E_RUN hook ran its program\n" + log)
        self.assertNotIn(DBCONFIG_HOOK, log)

    def test_the_switches_open_that_server_to_the_test_build(self):
        self.serve_only_the_switches_open()
        code, log = self.run_silent(exe_from_env("E2E_SETUP_EXE"), "test-build")
        self.assertEqual(code, EXIT_DONE, log)
        self.assertIn(DONE_TEXT, log)
        self.assertIn("경고: %s: %s" % (POS_PROGRAM, UNCHECKED), log)
        self.assertNotIn(UNKNOWN_KEYS, log)
        self.assertTrue((self.target / POS_PROGRAM).is_file(), log)
        self.assertTrue(self.hook_record.is_file(), "the CORVALT_E2E_RUN hook did not run\n" + log)
        self.assertIn(DBCONFIG_HOOK, log)

    def test_shipping_config_refuses_lists_signed_with_the_test_only_key(self):
        self.serve_only_the_switches_open()
        code, log = self.run_silent(shipping_config_exe(), "shipping-test-only-key")
        self.assertEqual(code, EXIT_REFUSED, log)
        self.assertIn(NOT_TRUSTED, log)
        self.assertIn(UNKNOWN_KEYS, log)
        self.assertNotIn(UNCHECKED, log)
        self.assertNotIn(DONE_TEXT, log)
        self.assert_nothing_installed(log)
        self.assert_no_hook_ran(log)

    def test_shipping_config_refuses_a_folder_without_lists(self):
        self.sign_served(own_key())
        self.serve_without_list(PRODUCT)
        code, log = self.run_silent(shipping_config_exe(), "shipping-no-list")
        self.assertEqual(code, EXIT_FAILED, log)
        self.assertNotIn(UNKNOWN_KEYS, log)
        self.assertIn(NO_LIST, log)
        self.assertIn(LIST_NOT_DOWNLOADED, log)
        self.assertNotIn(UNCHECKED, log)
        self.assertNotIn(DONE_TEXT, log)
        self.assert_nothing_installed(log)
        self.assert_no_hook_ran(log)

    def test_shipping_config_installs_from_lists_signed_with_its_own_key(self):
        self.sign_served(own_key())
        code, log = self.run_silent(shipping_config_exe(), "shipping-own-key")
        self.assertEqual(code, EXIT_DONE, log)
        self.assertIn(DONE_TEXT, log)
        self.assertNotIn(UNKNOWN_KEYS, log)
        self.assertNotIn(UNCHECKED, log)
        self.assertTrue((self.target / POS_PROGRAM).is_file(), log)
        self.assert_no_hook_ran(log)

    def user_environment(self, variables):
        """Sets the variables in the prefix's HKCU\\Environment, which any
        program of the user can write, until the test ends (one reg import
        each way)."""
        def quoted(text):
            return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

        def import_values(name, values):
            lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Environment]"]
            lines += ["%s=%s" % (quoted(n), v) for n, v in values]
            path = self.work / name
            path.write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-16"))
            return self.session.reg("import", windows_path(path), check=False)

        self.addCleanup(import_values, "environment-undo.reg", [(n, "-") for n in variables])
        code, out = import_values("environment.reg", [(n, quoted(v)) for n, v in variables.items()])
        self.assertEqual(code, 0, out)
        _, listed = self.session.reg("query", USER_ENVIRONMENT)
        for name, value in variables.items():
            self.assertIn("%s    REG_SZ    %s" % (name, value), listed)

    def decoy(self):
        decoy = Decoy()
        self.addCleanup(decoy.close)
        return decoy

    def test_shipping_config_takes_no_setting_from_the_users_environment(self):
        self.sign_served(own_key())
        decoy = self.decoy()
        variables = {
            "CORVALT_UPDATE_SERVER_HOST": decoy.host,
            "CORVALT_HOMEPAGE_ADDRESS": "decoy.invalid",
            "CORVALT_DB_PASSWORD": "user-chosen-1",
            "CORVALT_SA_PASSWORD": "user-chosen-2",
            "CORVALT_DB_VERSION_TIMEOUT": "1",
            "CORVALT_DB_STATEMENT_TIMEOUT": "1",
            # A floor no transfer reaches: a slow one would fail.
            "CORVALT_MIN_TRANSFER_SPEED": "1073741824",
            "CORVALT_MIN_TRANSFER_WINDOW": "1",
            "CORVALT_FETCH_AHEAD": "0",
        }
        variables.update(self.switches)
        self.user_environment(variables)
        # The administrators' passwords, which no log shows either.
        for value, secret in (("DatabasePassword", "hklm-secret-1"), ("SaPassword", "hklm-secret-2")):
            self.session.reg("add", SETTINGS_KEY, "/v", value, "/t", "REG_SZ", "/d", secret, "/f", view=32)
        served_before = len(self.session.server_requests())
        code, log = self.run_silent(shipping_config_exe(), "shipping-user-environment", env=variables)
        self.assertEqual(code, EXIT_DONE, log)
        self.assertIn(DONE_TEXT, log)
        self.assertNotIn(UNCHECKED, log)
        self.assertTrue((self.target / POS_PROGRAM).is_file(), log)
        self.assertEqual(decoy.connections, 0, "the run went to the host of the user's environment\n" + log)
        self.assertNotIn(decoy.host, log)
        for secret in ("user-chosen-1", "user-chosen-2", "hklm-secret-1", "hklm-secret-2"):
            self.assertNotIn(secret, log)
        self.assert_no_hook_ran(log)
        self.assertIn(("GET", "/FTP/Update/Sauna/Setup/" + POS_PROGRAM, 200),
                      self.session.server_requests()[served_before:])

    def test_shipping_config_holds_no_variable_name(self):
        """The code that reads variables is compiled into the test builds
        only: the shipping program holds not one of their names (ASCII or
        UTF-16), while the test build does."""
        prefix = harness.PROGRAM_SETTING_PREFIX
        for exe, expected in ((shipping_config_exe(), False), (exe_from_env("E2E_SETUP_EXE"), True)):
            data = Path(exe).read_bytes()
            found = prefix.encode("ascii") in data or prefix.encode("utf-16-le") in data
            self.assertEqual(found, expected, exe)

    def test_the_users_environment_reaches_the_test_build(self):
        """The control of the case above: a variable set only in the
        prefix's HKCU\\Environment is in the programs' environment."""
        decoy = self.decoy()
        self.user_environment({"CORVALT_UPDATE_SERVER_HOST": decoy.host})
        code, log = self.run_silent(exe_from_env("E2E_SETUP_EXE"), "test-build-user-environment",
                                    env={"CORVALT_UPDATE_SERVER_HOST": None})
        self.assertNotEqual(code, EXIT_DONE, log)
        self.assertGreater(decoy.connections, 0, log)
        self.assertFalse((self.target / POS_PROGRAM).exists(), log)


if __name__ == "__main__":
    unittest.main()
