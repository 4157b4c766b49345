#!/usr/bin/env python3
"""Runs the end-to-end suite in one Wine session (one Xvfb, one prefix).

  run.py --uidriver UIDRIVER.exe --setup SETUP.exe [--standin STANDIN.exe]
         [--shipping-config SHIPPING.exe]               the setup program (and
                                                        the x86_64 build
                                                        configured as the
                                                        shipping one)
  run.py --uidriver UIDRIVER.exe --fixture FAKE.exe     driver tests, and the
                                                        setup tests against
                                                        the stand-in
  add --self-check to also prove that the setup tests fail on a stand-in
  that misbehaves.

Each test runs on the Windows versions its class declares (e2ecase.windows;
Wine's default, win7, when it declares none): the runner runs the tests of
one version after another, each version in a session of its own (its own
prefix, set to that version right after it is made). `--windows V` runs
only the tests of that version (repeatable). The default version's
artifacts go to the artifacts folder, another version's to a subfolder
named after it.

Exit status: 0 all passed, 1 a test failed, 2 a session could not start.
"""

import argparse
import os
import shutil
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE / "tests"))

import harness  # noqa: E402

# The tests of the real setup program (the stand-in fake_setup.exe only
# imitates its start-up, which test_setup covers).
SETUP_MODULES = ["test_setup", "test_choices", "test_agency",
                 "test_version_check", "test_setup_run", "test_planted_dlls", "test_resume",
                 "test_program", "test_download_close", "test_database", "test_sql_server",
                 "test_engine_and_database",
                 "test_uninstall", "test_prereq", "test_payment", "test_snapshot", "test_typical_run",
                 "test_unattended", "test_silent_removal", "test_removal_after_changes", "test_shipping_config",
                 "test_working_folder"]


class SessionFailed(Exception):
    pass


class VersionSuite(unittest.TestSuite):
    """The tests of one Windows version, run in a session of their own.
    The session starts when the suite runs (after the previous version's
    session ended) and stops when it is done; the modules' set-up and
    tear-down run inside it."""

    def __init__(self, windows, tests, make_session, sessions):
        super().__init__(tests)
        self.version, self.make_session, self.sessions = windows, make_session, sessions

    def run(self, result, debug=False):
        session = self.make_session(self.version)
        self.sessions.append(session)
        harness.set_session(session)
        try:
            try:
                session.start()
            except (harness.HarnessError, OSError) as e:
                raise SessionFailed("cannot start the Wine session (%s): %s" % (self.version, e))
            print("e2e: %s: display %s, prefix %s, artifacts %s"
                  % (self.version, session.display, session.prefix, session.artifacts), flush=True)
            super().run(result, debug)
            # The next version's tests may be of the same modules: end
            # this version's class and module fixtures inside its session.
            self._tearDownPreviousClass(None, result)
            self._handleModuleTearDown(result)
            result._previousTestClass = None
        finally:
            session.stop()
            harness.set_session(None)
            if session.artifacts.is_dir():
                session.write_timings()
        return result


def _tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _tests(item)
        else:
            yield item


def versions_of(test):
    return getattr(test, "windows_versions", (harness.DEFAULT_WINDOWS,))


class Stop(KeyboardInterrupt):
    """A signal asked us to end. unittest lets KeyboardInterrupt through
    instead of going on with the next test; Session.stop() then ends what
    the interrupted test had started."""


def _on_signal(signum, frame):
    raise Stop("signal %d" % signum)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--uidriver", required=True)
    ap.add_argument("--setup", help="x86_64 setup program to test")
    ap.add_argument("--fixture", help="fake_setup.exe: run the driver's own tests")
    ap.add_argument("--standin", default=os.environ.get("E2E_STANDIN_EXE"),
                    help="standin.exe, the program the setup run starts")
    ap.add_argument("--activex", default=os.environ.get("E2E_ACTIVEX_OCX"),
                    help="CorvaltSign.ocx, the sample product's ActiveX control")
    ap.add_argument("--sqlstandin", default=os.environ.get("E2E_SQLSTANDIN_EXE"),
                    help="mssqlstandin.exe, the SQL Server engine's service stand-in")
    ap.add_argument("--shipping-config", default=os.environ.get("E2E_SHIPPING_CONFIG_EXE"),
                    help="the x86_64 setup configured as the shipping one (build/mingw64-shipping); "
                         "without it test_shipping_config is skipped")
    ap.add_argument("--self-check", action="store_true",
                    help="with --fixture: check that the setup tests catch faults")
    ap.add_argument("--artifacts", default=os.environ.get("E2E_ARTIFACTS"))
    ap.add_argument("--keep-temp", action="store_true",
                    help="keep the temporary prefix (its path is printed)")
    ap.add_argument("-k", dest="patterns", action="append",
                    help="only tests whose name contains this (repeatable)")
    ap.add_argument("--windows", action="append", choices=sorted(harness.WINDOWS_VERSIONS),
                    help="only the tests of this Windows version (repeatable)")
    ap.add_argument("--display", default=os.environ.get("E2E_DISPLAY"),
                    help="show the programs on this X display instead of a private Xvfb")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()

    if not args.setup and not args.fixture:
        ap.error("give --setup or --fixture")
    modules = []
    if args.fixture:
        os.environ["E2E_FIXTURE_EXE"] = str(Path(args.fixture).resolve())
        modules.append("test_uidriver")
    os.environ["E2E_SETUP_EXE"] = str(Path(args.setup or args.fixture).resolve())
    if args.setup:
        if not args.standin:
            ap.error("--setup needs --standin (or E2E_STANDIN_EXE)")
        os.environ["E2E_STANDIN_EXE"] = str(Path(args.standin).resolve())
        if not args.activex:
            ap.error("--setup needs --activex (or E2E_ACTIVEX_OCX)")
        os.environ["E2E_ACTIVEX_OCX"] = str(Path(args.activex).resolve())
        if not args.sqlstandin:
            ap.error("--setup needs --sqlstandin (or E2E_SQLSTANDIN_EXE)")
        os.environ["E2E_SQLSTANDIN_EXE"] = str(Path(args.sqlstandin).resolve())
        if args.shipping_config:
            os.environ["E2E_SHIPPING_CONFIG_EXE"] = str(Path(args.shipping_config).resolve())
        modules += SETUP_MODULES
    else:
        modules.append("test_setup")
    if args.self_check:
        if not args.fixture:
            ap.error("--self-check needs --fixture")
        modules.append("test_selfcheck")
    for exe in filter(None, (args.setup, args.fixture, args.uidriver,
                             args.standin if args.setup else None,
                             args.activex if args.setup else None,
                             args.sqlstandin if args.setup else None,
                             args.shipping_config if args.setup else None)):
        if not Path(exe).is_file():
            print("e2e: no such file: %s" % exe, file=sys.stderr)
            return 2

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
    artifacts = Path(args.artifacts or harness.REPO / "build" / "e2e-artifacts").resolve()
    sessions = []

    def make_session(windows):
        folder = artifacts if windows == harness.DEFAULT_WINDOWS else artifacts / windows
        return harness.Session(args.uidriver, folder, keep_temp=args.keep_temp,
                               display=args.display, windows=windows)

    # One suite per version, in the order of WINDOWS_VERSIONS' default
    # first; each test instance knows the version it runs on.
    order = [harness.DEFAULT_WINDOWS] + [v for v in harness.WINDOWS_VERSIONS
                                         if v != harness.DEFAULT_WINDOWS]
    suite = unittest.TestSuite()
    for windows in order:
        if args.windows and windows not in args.windows:
            continue
        tests = []
        for test in _tests(unittest.TestSuite(loader.loadTestsFromName(m) for m in modules)):
            if windows in versions_of(test):
                test.prefix_windows = windows
                tests.append(test)
        if tests:
            suite.addTest(VersionSuite(windows, tests, make_session, sessions))
    for windows in harness.WINDOWS_VERSIONS:  # a subfolder of an earlier run
        if windows != harness.DEFAULT_WINDOWS:
            shutil.rmtree(artifacts / windows, ignore_errors=True)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)

    t0 = time.monotonic()
    could_not_run = False
    try:
        result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1,
                                         stream=sys.stdout).run(suite)
        ok = result.wasSuccessful() and result.testsRun > 0
    except SessionFailed as e:
        print("e2e: %s" % e, file=sys.stderr)
        ok, could_not_run = False, True
    except Stop as e:
        print("e2e: stopped by %s" % e, file=sys.stderr)
        ok = False
    finally:
        # Ignore further signals while ending what we started.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        for session in sessions:
            session.stop()
        print("\ntimings (also in timings.json of each version's artifacts):")
        for session in sessions:
            version = session.windows_version
            label = "" if version == harness.DEFAULT_WINDOWS else " [%s]" % version
            for name, seconds in session.timings:
                if name.startswith(("test ", "create prefix", "start X", "start wine",
                                    "start update", "prepare", "stop", "configure")):
                    print("  %7.2f s  %s%s" % (seconds, name, "" if name.startswith("test ") else label))
        print("  %7.2f s  whole run" % (time.monotonic() - t0))
    if could_not_run:
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
