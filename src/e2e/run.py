#!/usr/bin/env python3
"""Runs the end-to-end suite in one Wine session (one Xvfb, one prefix).

  run.py --uidriver UIDRIVER.exe --setup SETUP.exe [--standin STANDIN.exe]
                                                        the setup program
  run.py --uidriver UIDRIVER.exe --fixture FAKE.exe     driver tests, and the
                                                        setup tests against
                                                        the stand-in
  add --self-check to also prove that the setup tests fail on a stand-in
  that misbehaves.

Exit status: 0 all passed, 1 a test failed, 2 the session could not start.
"""

import argparse
import os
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
                 "test_version_check", "test_setup_run", "test_resume",
                 "test_program", "test_database", "test_sql_server", "test_engine_and_database",
                 "test_uninstall", "test_prereq", "test_payment", "test_typical_run"]
SETUP_MODULES += ["test_unattended"]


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
    ap.add_argument("--self-check", action="store_true",
                    help="with --fixture: check that the setup tests catch faults")
    ap.add_argument("--artifacts", default=os.environ.get("E2E_ARTIFACTS"))
    ap.add_argument("--keep-temp", action="store_true",
                    help="keep the temporary prefix (its path is printed)")
    ap.add_argument("-k", dest="patterns", action="append",
                    help="only tests whose name contains this (repeatable)")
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
                             args.sqlstandin if args.setup else None)):
        if not Path(exe).is_file():
            print("e2e: no such file: %s" % exe, file=sys.stderr)
            return 2

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
    suite = unittest.TestSuite(loader.loadTestsFromName(m) for m in modules)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)

    session = harness.Session(args.uidriver, args.artifacts,
                              keep_temp=args.keep_temp)
    harness.set_session(session)
    t0 = time.monotonic()
    try:
        try:
            session.start()
        except (harness.HarnessError, OSError) as e:
            print("e2e: cannot start the Wine session: %s" % e, file=sys.stderr)
            return 2
        print("e2e: display %s, prefix %s, artifacts %s"
              % (session.display, session.prefix, session.artifacts), flush=True)
        result = unittest.TextTestRunner(verbosity=2 if args.verbose else 1,
                                         stream=sys.stdout).run(suite)
        ok = result.wasSuccessful() and result.testsRun > 0
    except Stop as e:
        print("e2e: stopped by %s" % e, file=sys.stderr)
        ok = False
    finally:
        # Ignore further signals while ending what we started.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        session.stop()
        session.timings.append(("whole run", time.monotonic() - t0))
        if session.artifacts.is_dir():
            path = session.write_timings()
            print("\ntimings (also in %s):" % path)
        for name, seconds in session.timings:
            if name.startswith(("test ", "create prefix", "whole", "start X",
                                "start wine", "start update", "prepare", "stop")):
                print("  %7.2f s  %s" % (seconds, name))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
