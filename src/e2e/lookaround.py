#!/usr/bin/env python3
"""Shows the setup program running under Wine, for a person to look at.

  lookaround.py --server-host 127.0.0.1:PORT --display :0
      opens the setup on that display (Korean Windows) and waits until the
      person closes it
  lookaround.py --server-host 127.0.0.1:PORT
      no display: on a private Xvfb, takes the tour a person would take
      (main window, DB 엔진 with the 2014 engine, the licence, declining it,
      closing) and saves a screenshot of each step

scripts/run.sh builds the program, serves the update server and calls this.
Exit status: 0 done, 1 a step failed, 2 Wine could not be started.
"""

import argparse
import signal
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import setupwindow as sw  # noqa: E402

LICENCE_TITLE = "Microsoft SQL Server 소프트웨어 사용권 계약서"
TOUR_LIMIT = 180  # seconds for the whole headless tour


class Stop(Exception):
    pass


def _on_signal(signum, frame):
    raise Stop("signal %d" % signum)


def show(session, setup):
    program = session.start_program(setup, lang="ko", name="setup")
    print("run: the setup is open on display %s; close it to end" % session.display,
          flush=True)
    return program.popen.wait()


def tour(session, setup):
    shots = []

    def shot(name, hwnd):
        path = session.screenshot(name, hwnd=hwnd)
        shots.append(path)
        print("run: %s" % path, flush=True)

    program = session.start_program(setup, lang="ko", name="setup")
    hwnd, _ = session.wait_window(title=sw.SETUP_TITLE, not_cls=sw.MSGBOX_CLASS,
                                  timeout=60)
    window = sw.SetupWindow(session, hwnd)
    if not window.wait_checked():
        raise harness.HarnessError("the version check did not end")
    shot("01-main-window", hwnd)

    window.tick(sw.ENGINE)
    window.select_engine(sw.ENGINE_2014)
    window.wait_for({"boxes": {sw.DATABASE: 1}})
    shot("02-engine-chosen", hwnd)

    window.press(sw.SETUP_BUTTON)
    licence, _ = session.wait_window(title=LICENCE_TITLE, timeout=60)
    shot("03-licence", licence)
    session.driver("press", "--hwnd", licence, "--button", "동의 안 함",
                   "--timeout", 5)
    if not session.gone(hwnd=licence):
        raise harness.HarnessError("the licence dialog stays open")
    # After the dialog: either a notice, or the window open again.
    deadline = time.monotonic() + 15
    while True:
        boxes = session.windows(cls=sw.MSGBOX_CLASS)
        if boxes or window.state()["close enabled"] or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    shot("04-licence-declined", boxes[0]["hwnd"] if boxes else hwnd)
    state = window.state()
    print("run: after declining: DB 엔진 %s" %
          ("ticked" if state["boxes"][sw.ENGINE] else "not ticked"), flush=True)

    if boxes:
        # The run went on without the engine; its notice ends the program.
        box = session.msgbox(hwnd=boxes[0]["hwnd"], timeout=5)
        print("run: notice: %s" % harness.normalise_breaks(box["text"]), flush=True)
        session.driver("press", "--hwnd", box["hwnd"], "--id", 1, "--timeout", 5)
    else:
        window.wait_for({"close enabled": True})
        shot("05-before-closing", hwnd)
        window.press(sw.CLOSE_BUTTON)
    rc = program.wait_exit(30)
    print("run: the setup ended (exit code %s)" % rc, flush=True)
    return shots


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    build = harness.REPO / "build" / "mingw64"
    ap.add_argument("--setup", default=str(build / "SaunaSetup.exe"))
    ap.add_argument("--uidriver",
                    default=str(build / "src" / "e2e" / "uidriver" / "uidriver.exe"))
    ap.add_argument("--server-host", required=True, help="update server host:port")
    ap.add_argument("--display", help="show the setup on this X display")
    ap.add_argument("--artifacts", default=str(harness.REPO / "build" / "run-artifacts"))
    args = ap.parse_args()

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    if not args.display:
        signal.signal(signal.SIGALRM, lambda *a: _on_signal(signal.SIGALRM, None))
        signal.alarm(TOUR_LIMIT)

    session = harness.Session(args.uidriver, args.artifacts, display=args.display,
                              server_host=args.server_host)
    try:
        try:
            session.start()
        except (harness.HarnessError, OSError) as e:
            print("run: cannot start Wine: %s" % e, file=sys.stderr)
            return 2
        if args.display:
            show(session, args.setup)
            return 0
        shots = tour(session, args.setup)
        print("\nscreenshots:\n" + "\n".join("  %s" % p for p in shots))
        return 0
    except (harness.HarnessError, Stop) as e:
        print("run: %s" % e, file=sys.stderr)
        if not args.display and session.display:
            try:
                print("run: %s" % session.screenshot("failed"), file=sys.stderr)
            except Exception:
                pass
        return 1
    finally:
        signal.alarm(0)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
