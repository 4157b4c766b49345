#!/usr/bin/env python3
"""The whole setup run under Wine, timed: the store's typical choices
(SQL Server 2014 engine with the database files, back office and POS, the
KCP network module, the prerequisites a bare Windows 7 needs) started
unattended (/silent /answers=) on a fresh Windows 7 prefix, once per line
speed, against the update server limited to that speed (nginx limit_rate,
UPDATE_SERVER_LIMIT_RATE of scripts/update-server.sh).

Sizes and installer times are a store's, divided by one factor F; the line
speeds stay real, so the shares of transfer and installer time are those a
store sees, F times faster. The big packages are random bytes (nothing
compresses them), listed and signed as the e2e server's content is
(Session.sign_served, i.e. scripts/make-manifest.sh); the stand-ins still
work: executables carry their padding appended after the image, archives
carry it as a member of its own (the engine's) or inside a file the run only
copies (the database file, the payment library).

Per line speed it prints one line of figures and writes them as JSON:
  run        seconds from the start of the unattended run to its end
             (through `uidriver run-wait`, whose own start, about 0.3 s, is in it)
  transfers  the sum of nginx's $request_time over every request of the run
             (first byte read to last byte sent), from access.log
  line       the served bytes over the line speed: what a store's line takes
             (nginx's limit_rate lets the first second of each reply through
             at once, so `transfers` is up to a second a file shorter)
  installers the sum of the installer stand-ins' own times (each records its
             start and end: CORVALT_E2E_STANDIN_TIMES)
  ratio      run / the larger of transfers and installers (1.00 would be
             transfers and installers wholly overlapped, nothing else)
  peak MiB   the largest VmHWM seen of the setup's process (polled)

Used by scripts/bench-run.sh; not a test."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent
sys.path.insert(0, str(E2E))
sys.path.insert(0, str(E2E / "tests"))

import harness  # noqa: E402
import sqlengine  # noqa: E402
from harness import windows_path  # noqa: E402
from test_engine_and_database import PRODUCT  # noqa: E402
from test_payment import PRODUCTS, RUNTIMES, STORE_QUERY  # noqa: E402
from test_prereq import NANUM  # noqa: E402
from test_sql_server import COMMON, VOLUME, sevenza_exe  # noqa: E402
from test_typical_run import DB_PASSWORD, DONE_TEXT, SA_PASSWORD, USER  # noqa: E402
from test_unattended import ANSWERS, TARGET  # noqa: E402

MB = 1000 * 1000
# A store's packages: served path -> bytes at F = 1 (MB as line speeds count them).
SIZES = {
    COMMON + "dotnetfx35.exe": 231 * MB,                 # .NET Framework 3.5 SP1, the whole package
    COMMON + "NDP35SP1-KB958484-x64.exe": 10 * MB,       # its update
    COMMON + "SQLEXPRWT2014_x64_KOR.7z": 800 * MB,       # the engine's two volumes together
    PRODUCT + "DB2008.7z": 30 * MB,                      # the store's new database
    COMMON + "KCP.7z": 8 * MB,                           # the payment module
    PRODUCT + "CorvaltSauna.exe": 40 * MB,               # back office
    PRODUCT + "RudivEVI.exe": 30 * MB,                   # POS
}
# Installer stand-ins' times at F = 1, in seconds, by the name each runs under.
INSTALL_SECONDS = {"dotnetfx35.exe": 60, "NDP35SP1-KB958484-x64.exe": 10, "Setup.exe": 300}
# The Windows 7 run's installers that must have run (and recorded their times).
EXPECTED_INSTALLERS = sorted(INSTALL_SECONDS)


def random_file(path, size):
    with open("/dev/urandom", "rb") as src, open(path, "wb") as dst:
        left = size
        while left > 0:
            chunk = src.read(min(left, 8 * 1024 * 1024))
            dst.write(chunk)
            left -= len(chunk)


def padded_exe(exe, path, size):
    """The program with random bytes appended after its image (Windows
    loads the image and leaves the rest), `size` bytes in all."""
    shutil.copyfile(exe, path)
    extra = size - path.stat().st_size
    if extra > 0:
        with open("/dev/urandom", "rb") as src, open(path, "ab") as dst:
            while extra > 0:
                chunk = src.read(min(extra, 8 * 1024 * 1024))
                dst.write(chunk)
                extra -= len(chunk)


def seven_zip(folder, archive, members, volume=None):
    subprocess.run(["7zz", "a", "-bd", "-mx0"] + (["-v%db" % volume] if volume else []) + [archive] + members,
                   cwd=folder, check=True, capture_output=True, timeout=600)


def make_content(cache, factor, standin_dir, activex):
    """The served files of the benchmark (served path -> local file), made
    once into `cache` for every line speed."""
    size = {k: v // factor for k, v in SIZES.items()}
    files = {}
    mspackage = standin_dir / "mspackage.exe"
    for name in ("dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"):
        files[COMMON + name] = cache / name
        padded_exe(mspackage, cache / name, size[COMMON + name])
    for name in ("CorvaltSauna.exe", "RudivEVI.exe"):
        files[PRODUCT + name] = cache / name
        padded_exe(standin_dir / "standin.exe", cache / name, size[PRODUCT + name])

    # The engine: Setup.exe (the stand-in) and the rest of the package as one
    # member of random bytes, stored, in exactly two volumes as 7-Zip splits it.
    engine = cache / "engine"
    engine.mkdir()
    shutil.copyfile(standin_dir / "sqlsetup.exe", engine / "Setup.exe")
    total = size[COMMON + "SQLEXPRWT2014_x64_KOR.7z"]
    random_file(engine / "x64.box", max(total - (engine / "Setup.exe").stat().st_size, 0))
    seven_zip(engine, VOLUME[:-3], ["Setup.exe", "x64.box"], volume=total // 2 + 4096)
    volumes = sorted(p.name for p in engine.glob(VOLUME[:-3] + ".*"))
    if volumes != [VOLUME + "1", VOLUME + "2"]:
        raise SystemExit("bench: 7-Zip made %s" % volumes)
    for v in volumes:
        files[COMMON + v] = engine / v

    # The database archive: the data file of random bytes, the log file small.
    database = cache / "database"
    database.mkdir()
    random_file(database / "CorvaltSauna_Data.mdf", size[PRODUCT + "DB2008.7z"])
    (database / "CorvaltSauna_Log.ldf").write_bytes(b"stand-in log file\r\n")
    seven_zip(database, "DB2008.7z", ["CorvaltSauna_Data.mdf", "CorvaltSauna_Log.ldf"])
    files[PRODUCT + "DB2008.7z"] = database / "DB2008.7z"

    # The payment module as the typical run's: the library padded (copied only).
    kcp = cache / "KCP"
    kcp.mkdir()
    random_file(kcp / "KcpPay.dll", size[COMMON + "KCP.7z"])
    shutil.copyfile(activex, kcp / "KcpSign.ocx")
    (kcp / "kcp.reg").write_bytes(
        b'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CorvaltE2EVan]\r\n"Network"="KCP"\r\n')
    seven_zip(kcp, str(cache / "KCP.7z"), ["KcpPay.dll", "KcpSign.ocx", "kcp.reg"])
    files[COMMON + "KCP.7z"] = cache / "KCP.7z"

    files[COMMON + "7za.exe"] = sevenza_exe()
    files[COMMON + "hmfmmuex.ttc"] = NANUM
    return files


def serve(session, files):
    """Puts the files into the session's served copy (hard links where the
    file system allows) and signs the lists once."""
    for relative, source in files.items():
        target = session.served_path(relative)
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.exists():
            target.unlink()
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)
    session.sign_served(harness.TEST_SIGNING_KEY)


def setup_processes(tag):
    """Linux pids of the session's SaunaSetup.exe processes."""
    found = []
    want = ("%s=%s" % (harness.TAG_VARIABLE, tag)).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            if b"saunasetup.exe" not in cmdline.split(b"\0")[0].lower():
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def served_requests(access_log, since):
    """(request, status, bytes, seconds) of each request logged at or after
    `since` (Unix seconds), from the timed access log of update-server.sh."""
    out = []
    for line in access_log.read_text(encoding="utf-8", errors="replace").splitlines():
        parts = line.split('"')
        try:
            status, sent = parts[2].split()[:2]
            seconds, logged = parts[-1].split()[-2:]
            start = float(logged) - float(seconds)
        except (IndexError, ValueError):
            continue
        if start >= since:
            out.append((parts[1], int(status), int(sent), float(seconds)))
    return out


def run_once(args, files, mbit, factor):
    rate = mbit * MB // 8
    os.environ["UPDATE_SERVER_LIMIT_RATE"] = str(rate)
    artifacts = Path(args.artifacts) / ("%dmbit" % mbit)
    session = harness.Session(args.uidriver, artifacts, windows="win7")
    engine = None
    try:
        session.start()
        serve(session, files)
        engine = sqlengine.start_for_module(session, args.sqlstandin)
        engine.configure(version=sqlengine.VERSIONS["2014"], databases=["master"], attach=True,
                         logins={"sa": SA_PASSWORD, "vudore": DB_PASSWORD}, answers={STORE_QUERY: [["S" * 200]]})
        work = Path(tempfile.mkdtemp(dir=session.tmp))
        drive_d = work / "drive-d"
        drive_d.mkdir()
        (session.prefix / "dosdevices" / "d:").symlink_to(drive_d)
        # The payment module's runtimes are there already (as in the tests' typical run).
        for name, code in RUNTIMES.items():
            session.reg("add", PRODUCTS + code, "/v", "ProductName", "/d", "runtime " + name, "/f", view=32)
        # The engineer logs on: Wine makes the profile at the first program.
        subprocess.run([harness.WINE64, "cmd", "/c", "exit"],
                       env=dict(session.env("ko"), USER=USER, LOGNAME=USER),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60, check=True)

        answers = work / "store.ini"
        answers.write_bytes((ANSWERS % TARGET).encode("cp949"))
        log_file, times = work / "unattended.log", work / "standin-times.jsonl"
        tool = windows_path(engine.exe)
        register = "\n".join([
            '"%s" install MSSQLSERVER "SQL Server (MSSQLSERVER)"' % tool,
            '"%s" instance 12 %d 12.0.6024.0' % (tool, engine.port),
            '"%s" start MSSQLSERVER' % tool])
        env = dict(engine.program_env(), USER=USER, LOGNAME=USER,
                   CORVALT_SA_PASSWORD=SA_PASSWORD, CORVALT_DB_PASSWORD=DB_PASSWORD,
                   CORVALT_E2E_SQLSETUP_THEN=register,
                   CORVALT_E2E_PACKAGE_RECORD=windows_path(work / "packages.jsonl"),
                   CORVALT_E2E_STANDIN_SECONDS=";".join("%s=%.3f" % (n, s / factor)
                                                        for n, s in INSTALL_SECONDS.items()),
                   CORVALT_E2E_STANDIN_TIMES=windows_path(times))
        command_line = '"%s" /silent /answers="%s" /log=%s' % (
            windows_path(args.setup), windows_path(answers), windows_path(log_file))
        expected = sum(SIZES.values()) / factor / rate + sum(INSTALL_SECONDS.values()) / factor
        since = time.time()
        started = time.monotonic()
        starter = session.start_program(session.uidriver, ["run-wait", command_line], lang="ko",
                                        name="bench-run", extra_env=env)
        peak = 0
        deadline = started + 3 * expected + 300
        while starter.running():
            if time.monotonic() > deadline:
                raise SystemExit("bench: the run did not end within %.0f s" % (deadline - started))
            for pid in setup_processes(session.tag):
                peak = max(peak, peak_kib(pid))
            time.sleep(0.25)
        seconds = time.monotonic() - started
        output = starter.log()
        codes = [json.loads(line) for line in output.splitlines() if line.startswith('{"exitCode"')]
        copy = log_file.read_bytes().decode("cp949", errors="replace") if log_file.exists() else ""
        (artifacts / "setup.log").write_text(copy, encoding="utf-8")
        if not codes or codes[-1]["exitCode"] != 0 or DONE_TEXT not in copy:
            raise SystemExit("bench: the run at %d Mbit/s failed: %s\n%s" % (mbit, output, copy[-3000:]))

        requests = served_requests(session.server_log(), since - 1)
        installers = [json.loads(line) for line in times.read_text(encoding="utf-8").splitlines()]
        ran = sorted(i["program"] for i in installers)
        if ran != EXPECTED_INSTALLERS:
            raise SystemExit("bench: installers run: %s, expected %s" % (ran, EXPECTED_INSTALLERS))
        short = {i["program"]: round(i["end"] - i["start"], 3) for i in installers
                 if i["end"] - i["start"] < INSTALL_SECONDS[i["program"]] / factor - 0.01}
        if short:
            raise SystemExit("bench: installers ended before their time: %s" % short)
        served = sum(r[2] for r in requests)
        result = {
            "mbit": mbit, "factor": factor, "run": round(seconds, 2),
            "transfers": round(sum(r[3] for r in requests), 2),
            "line": round(served / rate, 2), "bytes": served, "requests": len(requests),
            "installers": round(sum(i["end"] - i["start"] for i in installers), 2),
            "each_installer": {i["program"]: round(i["end"] - i["start"], 2) for i in installers},
            "peak_mib": round(peak / 1024, 1),
        }
        result["ratio"] = round(result["run"] / max(result["transfers"], result["installers"]), 2)
        (artifacts / "requests.txt").write_text(
            "".join("%8.3f s %11d B %d %s\n" % (r[3], r[2], r[1], r[0]) for r in requests), encoding="utf-8")
        return result
    finally:
        if engine is not None:
            engine.stop()
        session.stop()


def _stop(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)  # the finally clauses end what was started


def main():
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _stop)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--uidriver", required=True)
    ap.add_argument("--standin", required=True, help="standin.exe; mspackage.exe and sqlsetup.exe beside it")
    ap.add_argument("--activex", required=True)
    ap.add_argument("--sqlstandin", required=True)
    ap.add_argument("--factor", type=int, default=2, help="F: sizes and installer times divided by it")
    ap.add_argument("--mbit", type=int, action="append", help="line speed in Mbit/s (repeatable; 20 and 100)")
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--json", help="write the figures here")
    args = ap.parse_args()
    os.environ["E2E_STANDIN_EXE"] = str(Path(args.standin).resolve())
    os.environ["E2E_ACTIVEX_OCX"] = str(Path(args.activex).resolve())

    cache = Path(tempfile.mkdtemp(prefix="corvalt-bench-run-"))
    try:
        t0 = time.monotonic()
        files = make_content(cache, args.factor, Path(args.standin).resolve().parent, Path(args.activex))
        total = sum(SIZES.values()) // args.factor
        print("content: %d MB of packages (F = %d) made in %.1f s; installers %s s"
              % (total // MB, args.factor, time.monotonic() - t0,
                 ", ".join("%s %.1f" % (n, s / args.factor) for n, s in INSTALL_SECONDS.items())), flush=True)
        results = []
        print("%9s | %8s %9s %7s %10s %6s | %8s" % ("line", "run", "transfers", "line", "installers", "ratio",
                                                   "peak MiB"), flush=True)
        for mbit in args.mbit or [20, 100]:
            r = run_once(args, files, mbit, args.factor)
            results.append(r)
            print("%4d Mbit | %8.1f %9.1f %7.1f %10.1f %6.2f | %8.1f" % (
                mbit, r["run"], r["transfers"], r["line"], r["installers"], r["ratio"], r["peak_mib"]), flush=True)
        if args.json:
            Path(args.json).write_text(json.dumps(results, indent=1), encoding="utf-8")
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
