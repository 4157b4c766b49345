"""The SQL Server stand-in of the end-to-end tests, for one suite:

- FreeTDS registered as the ODBC driver "SQL Server" in a private
  odbcinst.ini (ODBCSYSINI), which Wine's odbc32 reaches through unixODBC;
- a throw-away Kerberos realm (sqlstandin/kerberos.py) with a ticket for the
  user the Windows programs run as, so that Windows authentication works;
- the TDS server (sqlstandin/tdsserver.py) on a free port of 127.0.0.1,
  answering from a JSON script and recording logins and statements;
- mssqlstandin.exe, which registers the engine's Windows service with the
  prefix's service manager (so the setup's service queries are real) and the
  default instance's registry keys.

FreeTDS gives a server named without a port (the computer name, as the
setup's Windows-authentication login names it) the port of $TDSPORT, which
then also replaces an explicit "host,port": programs started with
`program_env()` therefore reach the TDS server whatever port they name.

Everything is started by start() and stopped by stop(), by process id.
"""

import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "sqlstandin"))

import kerberos  # noqa: E402

TDS_SERVER = HERE / "sqlstandin" / "tdsserver.py"
# Debian's python3-gssapi (the stand-in checks Kerberos tokens with it)
# belongs to the system interpreter, which need not be the first python3.
SYSTEM_PYTHON = "/usr/bin/python3"
FREETDS_DRIVERS = ["/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/odbc/libtdsodbc.so"]

DEFAULT_SERVICE = "MSSQLSERVER"
DEFAULT_DISPLAY = "SQL Server (MSSQLSERVER)"

VERSIONS = {
    "2014": "Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) \n\tSep  7 2018 01:37:51 \n"
            "\tCopyright (c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT 6.1 <X64> "
            "(Build 7601: Service Pack 1) (Hypervisor)\n",
    "2005": "Microsoft SQL Server 2005 - 9.00.5000.00 (X64) \n\tDec 10 2010 10:38:40 \n"
            "\tCopyright (c) 1988-2005 Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT 5.2 "
            "(Build 3790: Service Pack 2)\n",
    "2008R2": "Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64) \n\tJun 28 2012 08:36:30 \n"
              "\tCopyright (c) Microsoft Corporation\n\tExpress Edition with Advanced Services (64-bit) on "
              "Windows NT 6.1 <X64> (Build 7601: Service Pack 1) (Hypervisor)\n",
}


class EngineError(Exception):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def computer_name():
    """What GetComputerNameW gives under Wine: the host name in capitals,
    at most 15 characters (the NetBIOS name)."""
    return socket.gethostname().split(".")[0].upper()[:15]


class SqlEngine:
    def __init__(self, session, mssqlstandin):
        self.session = session
        self.exe = str(Path(mssqlstandin).resolve())
        self.dir = None
        self.port = None
        self.realm = None
        self._tds = None
        self.user = None

    # ------------------------------------------------------------ set-up

    def start(self):
        driver = next((p for p in FREETDS_DRIVERS if os.path.exists(p)), None)
        if driver is None:
            raise EngineError("FreeTDS (tdsodbc) is missing")
        if not kerberos.available():
            raise EngineError("MIT Kerberos (krb5-kdc, krb5-admin-server, krb5-user) is missing")
        # A folder of its own: each test module of a session starts its engine.
        self.dir = Path(tempfile.mkdtemp(prefix="sqlengine-", dir=self.session.tmp))
        (self.dir / "odbcinst.ini").write_text("[SQL Server]\nDriver=%s\n" % driver)
        (self.dir / "odbc.ini").write_text("")
        self.port = _free_port()
        # The Windows user is the Unix user the wineserver runs as.
        self.user = os.environ.get("USER") or getpass.getuser()
        host = computer_name()
        self.realm = kerberos.Realm(self.dir / "kerberos", self.user,
                                    [host, host.lower(), "127.0.0.1", "localhost"], self.port,
                                    tag_env={"CORVALT_E2E_SESSION": self.session.tag})
        self.realm.start()
        self.configure()
        self._start_tds()
        return self

    def _start_tds(self):
        ready = self.dir / "tds.ready"
        if ready.exists():
            ready.unlink()
        python = SYSTEM_PYTHON if os.path.exists(SYSTEM_PYTHON) else sys.executable
        env = dict(os.environ, **self.realm.env, CORVALT_E2E_SESSION=self.session.tag)
        self._tds = subprocess.Popen(
            [python, str(TDS_SERVER), "--port", str(self.port), "--config", str(self.dir / "config.json"),
             "--record", str(self.dir / "record.jsonl"), "--ready", str(ready)],
            env=env, stdout=subprocess.DEVNULL, stderr=open(self.dir / "tds.log", "ab"),
            start_new_session=True)
        deadline = time.monotonic() + 15
        while not ready.exists():
            if self._tds.poll() is not None or time.monotonic() > deadline:
                raise EngineError("the TDS server did not start: %s"
                                  % (self.dir / "tds.log").read_text(errors="replace"))
            time.sleep(0.05)

    def stop_tds(self):
        """Ends the TDS server: the port is closed until start_tds()."""
        if self._tds is not None and self._tds.poll() is None:
            self._tds.send_signal(signal.SIGTERM)
            try:
                self._tds.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._tds.kill()
                self._tds.wait(timeout=5)
        self._tds = None

    def start_tds(self):
        if self._tds is None:
            self._start_tds()

    def stop(self):
        self.stop_tds()
        if self.realm is not None:
            self.realm.stop()
            self.realm = None

    # --------------------------------------------------------- scripting

    def configure(self, **settings):
        """The TDS server's script (see tdsserver.py); unnamed settings get
        the product's defaults."""
        config = {"version": VERSIONS["2014"], "databases": ["master", "CorvaltSauna"],
                  "logins": {"sa": "ruvokel", "vudore": "ruvokel"}, "windows_logins": True,
                  "verify_kerberos": True}
        config.update(settings)
        (self.dir / "config.json").write_text(json.dumps(config, ensure_ascii=False), encoding="utf-8")

    def records(self):
        path = self.dir / "record.jsonl"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]

    def clear_records(self):
        path = self.dir / "record.jsonl"
        if path.exists():
            path.unlink()

    def program_env(self, tdsport=None):
        """Environment for a Windows program that talks to the stand-in."""
        return dict(self.realm.env, ODBCSYSINI=str(self.dir), ODBCINI=str(self.dir / "odbc.ini"),
                    TDSPORT=str(tdsport or self.port))

    # ------------------------------------------------------ Windows side

    def tool(self, *args, check=True):
        proc = subprocess.run(["/usr/lib/wine/wine64", self.exe] + [str(a) for a in args],
                              env=self.session.env(None), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        out = proc.stdout.decode("utf-8", errors="replace").strip()
        if check and proc.returncode != 0:
            raise EngineError("mssqlstandin %s failed (%d): %s %s" % (
                " ".join(map(str, args)), proc.returncode, out,
                proc.stderr.decode("utf-8", errors="replace")))
        return out

    def install_service(self, name=DEFAULT_SERVICE, display=DEFAULT_DISPLAY, pending=False):
        self.tool("install", name, display, *(["--pending"] if pending else []))

    def start_service(self, name=DEFAULT_SERVICE):
        return int(self.tool("start", name))

    def stop_service(self, name=DEFAULT_SERVICE):
        return int(self.tool("stop", name))

    def remove_service(self, name=DEFAULT_SERVICE):
        self.tool("remove", name, check=False)

    def service_state(self, name=DEFAULT_SERVICE):
        return int(self.tool("state", name))

    def register_instance(self, version_id="12", port=None):
        self.tool("instance", version_id, port or self.port,
                  {"12": "12.0.6024.0", "10_50": "10.50.4000.0", ".1": "9.00.5000.00"}.get(version_id, "12.0.0.0"))

    def unregister_instance(self, version_id="12"):
        self.tool("uninstance", version_id)


def start_for_module(session, exe):
    """A started stand-in for one test module; stopped again when starting
    fails part way."""
    engine = SqlEngine(session, exe)
    try:
        with session.step("start SQL Server stand-in"):
            engine.start()
    except Exception:
        engine.stop()
        raise
    return engine
