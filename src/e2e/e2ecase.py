"""Base class for the end-to-end tests: each test gets the run's Wine
session, a watchdog that fails it instead of letting it hang, a screenshot
when it fails, and the guarantee that programs it started are ended."""

import hashlib
import os
import shutil
import signal
import time
import unittest
from pathlib import Path

import harness

SETUP_TITLE = "CorvaltPOS Sauna Setup"
MSGBOX_CLASS = "#32770"


def exe_from_env(name):
    """A program the tests need, named by an environment variable; the test
    is skipped when the variable is not set."""
    exe = os.environ.get(name)
    if not exe:
        raise unittest.SkipTest("%s not set" % name)
    return exe


def seconds_from_env(name, default):
    try:
        return float(os.environ.get(name, default))
    except ValueError:
        return float(default)


# How long a window may take to appear, and a program to end after its
# last window closed. Generous: Wine on a loaded CI machine is slow.
WAIT_TIMEOUT = seconds_from_env("E2E_WAIT_TIMEOUT", 30)
EXIT_TIMEOUT = seconds_from_env("E2E_EXIT_TIMEOUT", 15)
TEST_TIMEOUT = seconds_from_env("E2E_TEST_TIMEOUT", 150)


# What a setup run with the sample product leaves outside its folder.
VENDOR_KEY = r"HKLM\SOFTWARE\CorvaltPOS"
NDP_KEY = r"HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\CorvaltSauna"
CONTROL_CLASS_KEY = r"HKCR\CLSID\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}"
COMMON_DESKTOP = "users/Public/Desktop"
COMMON_PROGRAMS = "ProgramData/Microsoft/Windows/Start Menu/Programs"
LINK_GROUP = "코르발트포스"
DESKTOP_LINKS = ("코르발트포스 사우나 관리.lnk", "코르발트포스 사우나 POS.lnk")
# Values the fonts and extras steps of a run with a program write: put back
# through one .reg file imported by regedit.
SETTING_VALUES = (
    (r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters",
     ("MaxFreeTcbs", "MaxHashTableSize", "MaxUserPort", "TcpTimedWaitDelay")),
    (r"HKEY_CURRENT_USER\Control Panel\Desktop", ("FontSmoothing", "FontSmoothingType")),
    (r"HKEY_USERS\.DEFAULT\Control Panel\Desktop", ("FontSmoothing", "FontSmoothingType")),
)
WINDOWS_FILES = ("windows/CorvaltE2EWin.dll", "windows/syswow64/CorvaltE2ESys.dll")


def windows(*versions):
    """Class decorator: the Windows versions (keys of
    harness.WINDOWS_VERSIONS) the class's tests run on. The runner runs
    each test once in a session whose prefix is set to each version;
    undecorated tests run on harness.DEFAULT_WINDOWS only."""
    unknown = [v for v in versions if v not in harness.WINDOWS_VERSIONS]
    if not versions or unknown:
        raise ValueError("unknown Windows versions: %r" % (unknown or versions,))

    def mark(cls):
        cls.windows_versions = tuple(versions)
        return cls
    return mark


class TestTimedOut(Exception):
    pass


def _watchdog(signum, frame):
    raise TestTimedOut("test ran longer than its time limit")


class WineTestCase(unittest.TestCase):
    # Extra environment for every program a test starts (used by the
    # self-check to make the stand-in misbehave).
    program_env = {}
    # The versions the tests run on (see windows()), and the one this
    # instance runs on (set by the runner; None: the session's).
    windows_versions = (harness.DEFAULT_WINDOWS,)
    prefix_windows = None
    # Seconds one test may take (a class with longer tests raises it).
    test_timeout = TEST_TIMEOUT
    wait_timeout = WAIT_TIMEOUT
    exit_timeout = EXIT_TIMEOUT

    def __str__(self):
        text = super().__str__()
        if self.prefix_windows and self.prefix_windows != harness.DEFAULT_WINDOWS:
            text += " [%s]" % self.prefix_windows
        return text

    def setUp(self):
        self.session = harness.session()
        if self.prefix_windows is None:
            self.prefix_windows = self.session.windows_version
        if self.prefix_windows != self.session.windows_version:
            raise harness.HarnessError("test for %s in a %s session"
                                       % (self.prefix_windows, self.session.windows_version))
        self._programs = []
        self._t0 = time.monotonic()
        self.addCleanup(self._record_time)
        self.addCleanup(self._forget_product_record)
        self.addCleanup(self._undo_package_standins)
        self.addCleanup(self._stop_programs)
        self.addCleanup(self._screenshot_if_failed)
        self.addCleanup(self._disarm)
        # A test run inside another (the self-check) must leave the outer
        # test's watchdog running, so remember it.
        self._outer_timer = signal.getitimer(signal.ITIMER_REAL)[0]
        self._old_handler = signal.signal(signal.SIGALRM, _watchdog)
        limit = self.test_timeout
        if self._outer_timer > 0:
            limit = min(limit, self._outer_timer)
        signal.setitimer(signal.ITIMER_REAL, limit)

    # ------------------------------------------------------------ cleanup

    def _forget_product_record(self):
        """A setup run records what it put into its target folder; the next
        test's target folder is another, so the record goes with the test."""
        self.session.reg("delete", VENDOR_KEY + r"\CorvaltSauna\Installed", "/f", view=32, check=False)

    def _undo_package_standins(self):
        """A run that installed .NET Framework through its stand-in package
        (every run with an engine on a bare prefix) leaves its key and marker
        file; both go, so the next test finds the prefix bare again."""
        framework = self.session.drive_c() / "windows" / "Microsoft.NET" / "Framework"
        for version, marker in (("v3.5", "Microsoft.Build.Tasks.v3.5.dll"),
                                ("v2.0.50727", "mscorlib.dll")):
            if (framework / version / marker).exists():
                shutil.rmtree(framework / version, ignore_errors=True)
                self.session.reg("delete", NDP_KEY + "\\" + version, "/f", view=64, check=False)
        # Windows Installer's stand-in copies Wine's msi.dll where a wine64
        # prefix has none.
        msi = self.session.drive_c() / "windows" / "syswow64" / "msi.dll"
        if msi.exists():
            msi.unlink()

    def _disarm(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self._old_handler or signal.SIG_DFL)
        if self._outer_timer > 0:
            left = self._outer_timer - (time.monotonic() - self._t0)
            signal.setitimer(signal.ITIMER_REAL, max(left, 0.1))

    def _failed_so_far(self):
        # unittest reports a failure to the result as soon as it happens;
        # a subtest's failure is filed under a wrapper that points back here.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(getattr(test, "test_case", test) is self
                   for test, _ in result.failures + result.errors)

    def _screenshot_if_failed(self):
        if self._failed_so_far():
            try:
                self.session.screenshot(self._short_name() + "-failed")
            except Exception as e:  # a missing screenshot must not hide the failure
                print("e2e: no failure screenshot: %s" % e)

    def _stop_programs(self):
        for p in self._programs:
            p.kill()

    def _record_time(self):
        name = "test " + self._short_name()
        if self.prefix_windows != harness.DEFAULT_WINDOWS:
            name += " [%s]" % self.prefix_windows
        if self.program_env:
            name += " " + " ".join("%s=%s" % kv for kv in self.program_env.items())
        self.session.timings.append((name, time.monotonic() - self._t0))

    def _short_name(self):
        return self.id().split(".")[-1]

    # ------------------------------------------------------------ helpers

    def start(self, exe, args=(), lang="ko", name=None, env=None):
        """Starts a program; `env` adds to its environment."""
        name = name or self._short_name()
        with self.session.step("start %s" % name):
            p = self.session.start_program(exe, args, lang=lang, name=name,
                                           extra_env=dict(self.program_env,
                                                          **(env or {})))
        self._programs.append(p)
        return p

    def record_netsh(self):
        """Puts our recording stand-in in the place of Wine's netsh.exe, which
        knows no firewall, until the test ends; returns the system folder it
        lies in. The setup must be started with "netsh.exe=n" in its
        WINEDLLOVERRIDES for Wine to run the file rather than its own."""
        system32 = self.session.drive_c() / "windows" / "system32"
        netsh, builtin = system32 / "netsh.exe", system32 / "netsh.exe.builtin"
        shutil.move(str(netsh), str(builtin))
        self.addCleanup(shutil.move, str(builtin), str(netsh))
        shutil.copyfile(exe_from_env("E2E_STANDIN_EXE"), netsh)
        self.addCleanup(netsh.unlink)
        return system32

    def track_installation(self, folder, setup_exe):
        """Puts the prefix back, when the test ends, as it was before a setup
        run installed the sample product into C:\`folder`: the folder, the
        uninstaller copy, the files in the Windows folders, the shortcuts, the
        uninstall entry, the control's class key and the product key (the
        vendor key too when the run made it)."""
        made_vendor = self.session.reg("query", VENDOR_KEY, view=32, check=False)[0] != 0
        drive = self.session.drive_c()
        settings_undo = self._settings_undo()

        def undo():
            shutil.rmtree(drive / folder, ignore_errors=True)
            for relative in WINDOWS_FILES + ("windows/" + Path(setup_exe).name,) + tuple(
                    "%s/%s" % (COMMON_DESKTOP, n) for n in DESKTOP_LINKS):
                path = drive / relative
                if path.exists():
                    path.unlink()
            shutil.rmtree(drive / COMMON_PROGRAMS / LINK_GROUP, ignore_errors=True)
            self.session.reg("delete", UNINSTALL_KEY, "/f", view=32, check=False)
            self.session.reg("delete", CONTROL_CLASS_KEY, "/f", view=64, check=False)
            settings_undo()
            if made_vendor:
                self.session.reg("delete", VENDOR_KEY, "/f", view=32, check=False)
            else:
                for value in ("SaunaPath", "Path"):
                    self.session.reg("delete", VENDOR_KEY + r"\CorvaltSauna", "/v", value,
                                     "/f", view=32, check=False)
        self.addCleanup(undo)

    def _settings_undo(self):
        """Reads the TCP/IP and font smoothing values now; the returned call
        puts them back (a value that was missing is deleted)."""
        exported = self.session.tmp / "settings-export.reg"
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key, names in SETTING_VALUES:
            rc, _ = self.session.reg("export", key, harness.windows_path(exported), "/y", check=False)
            text = exported.read_bytes().decode("utf-16") if rc == 0 and exported.exists() else ""
            if exported.exists():
                exported.unlink()
            if rc != 0:
                continue  # no key: the run does not create it
            old = {}
            for line in text.splitlines():
                for name in names:
                    if line.startswith('"%s"=' % name):
                        old[name] = line
            lines.append("[%s]" % key)
            lines += [old.get(name, '"%s"=-' % name) for name in names]
            lines.append("")
        undo_file = self.session.tmp / ("settings-undo-%s.reg" % self._short_name())

        def undo():
            undo_file.write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-16"))
            self.session.reg("import", harness.windows_path(undo_file), check=False)
            undo_file.unlink()
        return undo

    def serve(self, relative, data=None, mtime=None):
        """Changes a file of the session's update server for this test
        (content, SHA256SUMS, modification time); the served copy is put
        back when the test ends."""
        if not getattr(self, "_serving_changed", False):
            self._serving_changed = True
            self.addCleanup(self.session.reset_served)
        return self.session.serve_file(relative, data, mtime)

    def sign_served(self, *keys):
        """Signs the served lists afresh with these private keys (PEM files)
        for this test; the session's own signing is put back when the test
        ends."""
        self._put_back_served()
        self.session.sign_served(*keys)

    def serve_without_list(self, folder):
        """Takes SHA256SUMS and SHA256SUMS.sig out of a served folder (e.g.
        FTP/Update/Sauna/Setup), so the server answers 404 for both; put
        back when the test ends."""
        self._put_back_served()
        for name in ("SHA256SUMS", "SHA256SUMS.sig"):
            self.session.served_path("%s/%s" % (folder.rstrip("/"), name)).unlink()

    def _put_back_served(self):
        if not getattr(self, "_serving_changed", False):
            self._serving_changed = True
            self.addCleanup(self.session.reset_served)

    def serve_unsigned(self, relative, data):
        """As an attacker who can answer for the server but cannot sign:
        replaces a served file (bytes, or str as UTF-8) and its line in the
        folder's SHA256SUMS, leaving SHA256SUMS.sig as it was. Put back when
        the test ends."""
        if not getattr(self, "_serving_changed", False):
            self._serving_changed = True
            self.addCleanup(self.session.reset_served)
        path = self.session.served_path(relative)
        if isinstance(data, str):
            data = data.encode("utf-8")
        path.write_bytes(data)
        sums = path.parent / "SHA256SUMS"
        lines = sums.read_text(encoding="utf-8").splitlines(keepends=True)
        name = path.name
        swapped = ["%s  %s\n" % (hashlib.sha256(data).hexdigest(), name) if line.rstrip("\n").endswith("  " + name)
                   else line for line in lines]
        if swapped == lines:
            raise AssertionError("%s is not listed in %s" % (name, sums))
        sums.write_text("".join(swapped), encoding="utf-8")
        return path

    def describe_screen(self):
        """What is on screen, for failure messages."""
        lines = []
        try:
            for w in self.session.windows():
                line = "%s %s %r pid=%s" % (w["hwnd"], w["class"], w["title"], w["pid"])
                if w["class"] == MSGBOX_CLASS:
                    try:
                        box = self.session.msgbox(hwnd=w["hwnd"], timeout=0)
                        line += " text=%r" % box["text"]
                    except harness.HarnessError:
                        pass
                lines.append(line)
        except harness.HarnessError as e:
            lines.append("(cannot list windows: %s)" % e)
        return "\n  ".join(["visible windows:"] + (lines or ["(none)"]))

    def wait_main_window(self, program, title=SETUP_TITLE, timeout=None):
        """(hwnd, pid) of the program's main window (any class but a box's)."""
        timeout = self.wait_timeout if timeout is None else timeout
        with self.session.step("wait main window"):
            r = self.session.driver("wait", "--title", title, "--not-class",
                                    MSGBOX_CLASS, "--idle", "--timeout", timeout,
                                    check=False)
        if r.rc == 1:
            raise harness.DriverError(r)
        if r.rc != 0:
            self.fail("no main window %r within %.0f s (program %s)\n  %s\nprogram log:\n%s"
                      % (title, timeout,
                         "running" if program.running() else
                         "exited with %s" % program.popen.returncode,
                         self.describe_screen(), program.log()))
        hwnd, pid = r.stdout.split()
        return hwnd, int(pid)

    def wait_msgbox(self, program, title=SETUP_TITLE, timeout=None):
        """The message box as the driver reports it: hwnd, pid, title, text,
        buttons (id, text)."""
        timeout = self.wait_timeout if timeout is None else timeout
        with self.session.step("wait message box"):
            r = self.session.driver("msgbox", "--title", title, "--json",
                                    "--timeout", timeout, check=False)
        if r.rc == 1:
            raise harness.DriverError(r)
        if r.rc != 0:
            self.fail("no message box %r within %.0f s (program %s)\n  %s\nprogram log:\n%s"
                      % (title, timeout,
                         "running" if program.running() else
                         "exited with %s" % program.popen.returncode,
                         self.describe_screen(), program.log()))
        return r.json_lines()[0]

    def assert_exits(self, program, timeout=None):
        timeout = self.exit_timeout if timeout is None else timeout
        with self.session.step("wait for exit"):
            try:
                return program.wait_exit(timeout)
            except harness.HarnessError as e:
                self.fail("%s\n  %s" % (e, self.describe_screen()))

    def assert_only_window(self, pid, hwnd):
        """The program with Windows pid `pid` shows no visible top-level
        window other than `hwnd`."""
        others = [w for w in self.session.windows(pid=pid) if w["hwnd"] != hwnd]
        self.assertEqual(others, [], "unexpected windows of the program")

    def press_and_watch(self, program, pid, hwnd, *press_args,
                        timeout=None):
        """Presses a button of window `hwnd` and watches until the program
        ends: fails if it opens any other visible window on the way out, or
        does not end within `timeout`."""
        timeout = self.exit_timeout if timeout is None else timeout
        self.session.driver("press", "--hwnd", hwnd, *press_args, "--timeout", 5)
        deadline = time.monotonic() + timeout
        seen = {}
        with self.session.step("watch until exit"):
            while program.running() and time.monotonic() < deadline:
                for w in self.session.windows(pid=pid):
                    if w["hwnd"] != hwnd:
                        seen.setdefault(w["hwnd"], w)
                time.sleep(0.05)
        if seen:
            details = []
            for w in seen.values():
                d = "%s %r %s" % (w["class"], w["title"], w["hwnd"])
                details.append(d)
            self.fail("program opened other windows after the press: %s"
                      % "; ".join(details))
        return self.assert_exits(program, timeout=max(0.5, deadline - time.monotonic()))
