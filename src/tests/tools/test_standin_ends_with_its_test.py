#!/usr/bin/env python3
"""The TDS stand-in (src/e2e/sqlstandin/tdsserver.py) ends with its test,
however the test ends, and never holds the test's output pipe.

  test_standin_ends_with_its_test.py <corvalt_tests binary>

1. The lifeline alone: tdsserver.py started with --lifeline runs while the
   pipe's write end is open, and ends within seconds once it closes.
2. The native test binary runs TdsServerTest.DISABLED_WaitsToBeKilled with
   its output into a pipe, as ctest runs it. While the stand-in runs, none
   of its descriptors is that pipe. The binary is then killed (SIGKILL, as a
   time-out or an engineer would end a hang): the pipe must reach its end
   (no writer left) and the stand-in must be gone, both within seconds.

Run by CTest (cmake/Native.cmake). Whatever it finds, it ends what it
started, by process id. Exit status 0 when all holds.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TDS_SERVER = HERE.parent.parent / "e2e" / "sqlstandin" / "tdsserver.py"
LIMIT = 10.0  # seconds for the stand-in to end and the pipe to close


def gone(pid):
    """Whether the process has ended (a zombie not yet reaped has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True


def wait_gone(pid, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if gone(pid):
            return True
        time.sleep(0.05)
    return gone(pid)


def descriptors(pid):
    """What each open descriptor of the process is, e.g. {"1": "pipe:[1234]"}."""
    out = {}
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                out[fd] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                pass
    except OSError:
        pass
    return out


def end(pid):
    if pid and not gone(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def check_lifeline(work):
    """tdsserver.py ends when the write end of its lifeline closes."""
    config = work / "config.json"
    config.write_text("{}")
    ready = work / "ready"
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [sys.executable, str(TDS_SERVER), "--port", "0", "--config", str(config), "--record",
         str(work / "record.jsonl"), "--ready", str(ready), "--lifeline", str(read_end)],
        pass_fds=(read_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(work / "lifeline.log", "wb"))
    os.close(read_end)
    try:
        deadline = time.monotonic() + LIMIT
        while not ready.exists() and time.monotonic() < deadline and server.poll() is None:
            time.sleep(0.05)
        if not ready.exists():
            return "the stand-in did not start: %s" % (work / "lifeline.log").read_text()
        time.sleep(0.5)
        if server.poll() is not None:
            return "the stand-in ended while its lifeline was open (code %s)" % server.returncode
        os.close(write_end)
        write_end = None
        try:
            server.wait(LIMIT)
        except subprocess.TimeoutExpired:
            return "the stand-in still runs %.0f s after its lifeline closed" % LIMIT
        return None
    finally:
        if write_end is not None:
            os.close(write_end)
        end(server.pid)
        server.wait()


def check_killed_test(binary, work):
    """The stand-in of a killed test binary ends, and the binary's output pipe closes."""
    pid_file = work / "standin.pid"
    env = dict(os.environ, CORVALT_STANDIN_PID_FILE=str(pid_file), GTEST_COLOR="no")
    test = subprocess.Popen(
        [binary, "--gtest_also_run_disabled_tests", "--gtest_filter=TdsServerTest.DISABLED_WaitsToBeKilled"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    standin = None
    output = b""
    try:
        deadline = time.monotonic() + 30
        while not pid_file.exists() and time.monotonic() < deadline and test.poll() is None:
            time.sleep(0.05)
        if not pid_file.exists():
            test.kill()
            output = test.communicate()[0]
            return "the test did not start the stand-in:\n" + output.decode(errors="replace")
        standin = int(pid_file.read_text())
        if gone(standin):
            return "the stand-in (pid %d) is not running" % standin
        # The test's output pipe, as the test binary holds it.
        pipe = os.readlink("/proc/%d/fd/1" % test.pid)
        held = [fd for fd, what in descriptors(standin).items() if what == pipe]
        problems = []
        if held:
            problems.append("the stand-in (pid %d) holds the test's output pipe %s as descriptor(s) %s" % (
                standin, pipe, ", ".join(sorted(held))))

        os.kill(test.pid, signal.SIGKILL)
        test.wait()
        # The pipe reaches its end once no process holds its write end.
        stream = test.stdout.fileno()
        deadline = time.monotonic() + LIMIT
        closed = False
        while time.monotonic() < deadline:
            ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(stream, 65536)
            if not chunk:
                closed = True
                break
            output += chunk
        if not closed:
            problems.append("the test's output pipe is still open %.0f s after the test binary was killed" % LIMIT)
        if not wait_gone(standin):
            problems.append("the stand-in (pid %d) still runs %.0f s after the test binary was killed"
                            % (standin, LIMIT))
        return "; ".join(problems) or None
    finally:
        if test.poll() is None:
            test.kill()
            test.wait()
        end(standin)
        test.stdout.close()
        # The killed test's TearDown never ran: its folder goes here.
        shutil.rmtree(Path(tempfile.gettempdir()) / ("corvalt-tds-%d" % test.pid), ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    failed = False
    with tempfile.TemporaryDirectory(prefix="corvalt-standin-") as name:
        work = Path(name)
        for what, check in (("the lifeline ends the stand-in", lambda: check_lifeline(work)),
                            ("a killed test takes its stand-in along and its pipe closes",
                             lambda: check_killed_test(binary, work))):
            problem = check()
            print("%s: %s" % ("FAIL" if problem else "ok", what))
            if problem:
                print("  " + problem)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
