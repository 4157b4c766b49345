"""Runs Windows programs under Wine on a private X display, for the
end-to-end tests.

One Session owns everything it starts: an Xvfb server, a throw-away Wine
prefix in a temporary directory, the wineserver for that prefix, and the
programs started in it. Session.stop() ends all of them by process id, also
after a failure, and every wait in here has a time-out.

Programs are started with the wine64 loader (the packaged `wine` script
wants wine32, which this kernel cannot run). The UI driver (uidriver.exe)
runs in the same prefix, so it sees the program's windows.

The session also serves a private copy of the sample update server content
(src/e2e/server) with nginx on a free port of 127.0.0.1, and every Wine
process it starts is told that address (CORVALT_UPDATE_SERVER_HOST), so no
program ever reaches for the real update server. Tests may change the served
files (Session.serve_file) and put the copy back (Session.reset_served).
"""

import contextlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

WINE64 = os.environ.get("E2E_WINE64", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("E2E_WINESERVER", "/usr/lib/wine/wineserver")

# The sample update server content and the scripts that serve it.
SERVER_CONTENT = REPO / "src" / "e2e" / "server"
UPDATE_SERVER_SCRIPT = REPO / "scripts" / "update-server.sh"
MAKE_MANIFEST_SCRIPT = REPO / "scripts" / "make-manifest.sh"
# The served lists are signed with the TEST-ONLY key, which the program
# trusts only because the key setting names it.
TEST_SIGNING_KEY = REPO / "src" / "tests" / "keys" / "TEST-ONLY-signing-key.pem"
TEST_PUBLIC_KEY = REPO / "src" / "tests" / "keys" / "TEST-ONLY-signing-key.pub.hex"
SIGNING_KEYS_VARIABLE = "CORVALT_SIGNING_KEYS"
# The sample product's programs and ActiveX control are built with the
# Windows build (src/e2e/standin/) and served beside its file list: the
# stand-in program under the product's program names, the control as is.
PRODUCT_FOLDER = "FTP/Update/Sauna/Setup"
PRODUCT_PROGRAMS = ("CorvaltSauna.exe", "RudivEVI.exe", "Updater.exe")
PRODUCT_CONTROL = "CorvaltSign.ocx"
# The Microsoft packages before the engine, served in the common folder as
# copies of mspackage.exe (which acts by the name it runs under).
COMMON_FOLDER = "FTP/Update/Common/Setup"
MS_PACKAGES = ("dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe", "NetFx20SP2_x64.exe",
               "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe",
               "WindowsServer2003-KB942288-v4-x64.exe")
DEFAULT_STANDIN = REPO / "build" / "mingw64" / "src" / "e2e" / "standin" / "standin.exe"
# Where the setup program looks for the update server (host[:port]).
UPDATE_SERVER_VARIABLE = "CORVALT_UPDATE_SERVER_HOST"
# The program's settings all start with this; inherited ones are dropped so
# that the caller's environment cannot change what a test sees.
PROGRAM_SETTING_PREFIX = "CORVALT_"

# LC_ALL for the program under test; Wine derives the Windows system and
# user language from it (0x0412 / 0x0409).
LANGS = {"ko": "ko_KR.UTF-8", "en": "en_US.UTF-8"}
# The driver does not care about the language, but it needs a locale that
# exists so that UTF-8 arguments reach it intact.
DRIVER_LOCALE = "C.UTF-8"

# The uidriver features this harness uses ("uidriver version" prints it).
UIDRIVER_PROTOCOL = 7

# The Windows versions a test can run on, and Wine's name for each (a wine64
# prefix knows XP only as its 64-bit edition, version 5.2). A session sets its
# prefix to one of them right after making it; Wine's own default is win7.
WINDOWS_VERSIONS = {"winxp": "winxp64", "win7": "win7", "win10": "win10"}
DEFAULT_WINDOWS = "win7"
# The WMI framework library every Windows has in system32\Wbem and Wine
# lacks: an empty stand-in built beside standin.exe (framedyn.dll), or here.
WBEM_LIBRARY_VARIABLE = "E2E_FRAMEDYN_DLL"

# Every process started for a session carries this variable with the
# session's own value, so stragglers can be found and ended by pid.
TAG_VARIABLE = "CORVALT_E2E_SESSION"


class HarnessError(Exception):
    pass


class DriverError(HarnessError):
    def __init__(self, result):
        super().__init__(
            "uidriver %s failed (exit %d): %s"
            % (" ".join(result.args), result.rc, result.stderr.strip()))
        self.result = result


def _log_tail(path, limit=4000):
    try:
        data = Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""
    return data[-limit:]


def _kill_pid(pid, sig=signal.SIGKILL):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _stop_popen(proc, grace=3.0):
    """Ends one child we started: SIGTERM, then SIGKILL after `grace`."""
    if proc is None or proc.poll() is not None:
        return
    _kill_pid(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        _kill_pid(proc.pid, signal.SIGKILL)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass


def _tagged_pids(tag):
    """Processes whose environment carries this session's tag."""
    want = ("%s=%s" % (TAG_VARIABLE, tag)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if want in env:
            found.append(int(entry))
    return found


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    """The Windows name of a Unix path inside Wine (drive Z: is /)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def colours(png):
    """Number of distinct colours in an image (an empty screen has one)."""
    out = subprocess.run(["identify", "-format", "%k", str(png)],
                         capture_output=True, text=True, timeout=30, check=True)
    return int(out.stdout.strip())


def normalise_breaks(text):
    """Message box texts come back with \\r\\n, \\r or \\n; compare as \\n."""
    return text.replace("\r\n", "\n").replace("\r", "\n")


def without_mnemonic(text):
    """'&Yes' and '예(&Y)' read as 'Yes' and '예' to a person."""
    if len(text) >= 4 and text[-4] == "(" and text[-3] == "&" and text[-1] == ")":
        text = text[:-4]
    out, i = [], 0
    while i < len(text):
        if text[i] == "&":
            if i + 1 < len(text) and text[i + 1] == "&":
                out.append("&")
                i += 1
        else:
            out.append(text[i])
        i += 1
    return "".join(out)


class DriverResult:
    def __init__(self, args, rc, stdout, stderr, seconds):
        self.args, self.rc = args, rc
        self.stdout, self.stderr, self.seconds = stdout, stderr, seconds

    def json_lines(self):
        return [json.loads(line) for line in self.stdout.splitlines() if line.strip()]


class Program:
    """A Windows program started under Wine; the Popen is the wine64
    loader, which becomes the Windows process itself and exits with it."""

    def __init__(self, name, popen, log_path):
        self.name, self.popen, self.log_path = name, popen, log_path
        self.started = time.monotonic()

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout):
        """Exit code, or HarnessError when still running after `timeout`."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("%s still running after %.1f s" % (self.name, timeout))

    def kill(self):
        _stop_popen(self.popen, grace=1.0)

    def log(self):
        return _log_tail(self.log_path)


class Session:
    def __init__(self, uidriver, artifacts=None, screen="1024x768x24",
                 keep_temp=False, locale_cache=None, server_content=None,
                 display=None, server_host=None, windows=DEFAULT_WINDOWS):
        """`display`: use this X display instead of a private Xvfb;
        `server_host`: programs use this update server (host:port) instead
        of one the session serves itself; `windows`: the Windows version of
        the prefix (a key of WINDOWS_VERSIONS)."""
        if windows not in WINDOWS_VERSIONS:
            raise HarnessError("unknown Windows version %r (one of %s)"
                               % (windows, ", ".join(WINDOWS_VERSIONS)))
        self.windows_version = windows
        self.uidriver = str(Path(uidriver).resolve())
        self.server_content = Path(server_content or SERVER_CONTENT).resolve()
        self._own_display = display is None
        self._own_server = server_host is None
        self.artifacts = Path(artifacts or REPO / "build" / "e2e-artifacts").resolve()
        self.screen = screen
        self.keep_temp = keep_temp
        self.locale_cache = Path(
            locale_cache or os.environ.get("E2E_LOCALE_CACHE")
            or REPO / "build" / "e2e-cache" / "locales")
        self.tag = uuid.uuid4().hex
        self.timings = []
        self.tmp = None
        self.prefix = None
        self.display = display
        self.locpath = None
        self._xvfb = None
        self._wineserver = None
        self._programs = []
        self._driver_log = None
        self.server_root = None   # the served copy (holds FTP/)
        self.server_host = server_host   # "127.0.0.1:<port>"
        self._server_state = None
        self.started = False

    # ------------------------------------------------------------ timing

    @contextlib.contextmanager
    def step(self, name):
        t0 = time.monotonic()
        try:
            yield
        finally:
            self.timings.append((name, time.monotonic() - t0))

    def write_timings(self):
        path = self.artifacts / "timings.json"
        path.write_text(json.dumps(
            [{"step": n, "seconds": round(s, 3)} for n, s in self.timings],
            ensure_ascii=False, indent=1), encoding="utf-8")
        return path

    # ---------------------------------------------------- start and stop

    def start(self):
        for tool in (WINE64, WINESERVER):
            if not os.access(tool, os.X_OK):
                raise HarnessError("%s not found (install wine64)" % tool)
        if self._own_display and not shutil.which("Xvfb"):
            raise HarnessError("Xvfb not found (install xvfb)")
        if not os.path.isfile(self.uidriver):
            raise HarnessError("uidriver not found: %s" % self.uidriver)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        for old in self.artifacts.glob("*"):
            if old.is_file() and old.suffix in (".png", ".log", ".json"):
                old.unlink()
        self._driver_log = open(self.artifacts / "uidriver.log", "a", encoding="utf-8")
        self.tmp = Path(tempfile.mkdtemp(prefix="corvalt-e2e-"))
        self.started = True
        if self._own_display:
            with self.step("start Xvfb"):
                self._start_xvfb()
        with self.step("prepare locales"):
            self._prepare_locales()
        if self._own_server:
            with self.step("start update server"):
                self._start_update_server()
        self.prefix = self.tmp / "prefix"
        self.prefix.mkdir()
        with self.step("start wineserver"):
            self._start_wineserver()
        with self.step("create prefix (wineboot -i)"):
            self._run_wine(["wineboot", "-i"], timeout=180, log="wineboot.log")
        self._single_service_manager()
        with self.step("configure prefix"):
            self._run_wine(["winecfg", "-v", WINDOWS_VERSIONS[self.windows_version]],
                           timeout=60, log="wineboot.log")
            self._configure_prefix()
        self._check_driver()
        return self

    def _check_driver(self):
        r = self.driver("version", check=False)
        words = r.stdout.split()
        have = int(words[1]) if (r.rc == 0 and len(words) == 2
                                 and words[1].isdigit()) else 1
        if have < UIDRIVER_PROTOCOL:
            raise HarnessError(
                "%s is older than the tests (feature level %d, need %d): "
                "rebuild the uidriver target" % (self.uidriver, have,
                                                 UIDRIVER_PROTOCOL))

    def _configure_prefix(self):
        """Makes the prefix look like a Windows PC with Korean fonts:
        - Wine draws window frames itself (there is no window manager on the
          Xvfb display, and screenshots without captions are hard to read);
        - Korean text falls back to Nanum Gothic in the Western UI fonts, as
          English Windows falls back to Malgun Gothic; without this, Korean
          in a message box under the English locale is drawn as empty boxes;
        - the Korean font names programs ask for map to the Nanum fonts;
        - C:\windows\syswow64 exists, as on every 64-bit Windows: a wine64
          prefix lacks it, and without it the 32-bit system folder
          (CSIDL_SYSTEMX86) has no name;
        - the WMI framework library `Wbem\framedyn.dll` is in both system
          folders, as on every Windows (XP's firewall tool needs it)."""
        windows = self.prefix / "drive_c" / "windows"
        (windows / "syswow64").mkdir(exist_ok=True)
        self._provide_wbem_library(windows)

        def multi_sz(*strings):
            data = "".join(x + "\0" for x in strings) + "\0"
            return "hex(7):" + ",".join("%02x" % b for b in data.encode("utf-16-le"))

        link = multi_sz("NanumGothic.ttf,NanumGothic")
        lines = [
            "Windows Registry Editor Version 5.00", "",
            r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]",
            '"Managed"="N"', "",
            r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion"
            r"\FontLink\SystemLink]",
        ]
        for face in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2",
                     "Microsoft Sans Serif", "Segoe UI", "Arial"):
            lines.append('"%s"=%s' % (face, link))
        lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]"]
        for face in ("굴림", "Gulim", "굴림체", "GulimChe", "돋움", "Dotum",
                     "돋움체", "DotumChe", "맑은 고딕", "Malgun Gothic"):
            lines.append('"%s"="NanumGothic"' % face)
        for face in ("바탕", "Batang", "궁서", "Gungsuh"):
            lines.append('"%s"="NanumMyeongjo"' % face)
        reg_file = self.tmp / "prefix-settings.reg"
        reg_file.write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-16"))
        self.reg("import", "Z:" + str(reg_file).replace("/", "\\"))

    def _provide_wbem_library(self, windows):
        standin = Path(os.environ.get("E2E_STANDIN_EXE") or DEFAULT_STANDIN)
        library = Path(os.environ.get(WBEM_LIBRARY_VARIABLE)
                       or standin.parent / "framedyn.dll")
        if not library.is_file():
            print("e2e: warning: no %s (build the framedyn target or set %s): "
                  "a prefix set to Windows XP looks damaged to netsh's callers"
                  % (library, WBEM_LIBRARY_VARIABLE), flush=True)
            return
        for system in ("system32", "syswow64"):
            folder = windows / system / "wbem"
            folder.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(library, folder / "framedyn.dll")

    def stop(self):
        """Ends everything this session started. Safe to call twice."""
        if not self.started:
            return
        self.started = False
        with self.step("stop session"):
            for p in self._programs:
                p.kill()
            if self._wineserver is not None:
                # wineserver -k ends every process of the prefix, then the
                # server itself; only if that fails do we kill by pid.
                try:
                    subprocess.run([WINESERVER, "-k"], env=self.env(None),
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=15)
                except subprocess.TimeoutExpired:
                    pass
                try:
                    self._wineserver.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    _stop_popen(self._wineserver)
            self._stop_update_server()
            deadline = time.monotonic() + 5
            while True:
                left = _tagged_pids(self.tag)
                if not left or time.monotonic() > deadline:
                    break
                for pid in left:
                    _kill_pid(pid)
                time.sleep(0.2)
            _stop_popen(self._xvfb)
            self._remove_server_dir()
        if self._driver_log:
            self._driver_log.close()
            self._driver_log = None
        if self.tmp and not self.keep_temp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _start_xvfb(self):
        # -displayfd lets Xvfb pick a free display number and tell us which.
        r, w = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=subprocess.DEVNULL,
                stderr=open(self.tmp / "xvfb.log", "wb"),
                start_new_session=True,
                env=dict(os.environ, **{TAG_VARIABLE: self.tag}))
            os.close(w)
            w = -1
            data = b""
            deadline = time.monotonic() + 20
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self._xvfb.poll() is not None:
                    raise HarnessError("Xvfb did not start: " +
                                       _log_tail(self.tmp / "xvfb.log"))
                ready, _, _ = select.select([r], [], [], left)
                if ready:
                    chunk = os.read(r, 64)
                    if not chunk:
                        raise HarnessError("Xvfb closed its display pipe")
                    data += chunk
            self.display = ":" + data.decode().strip()
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)

    def _prepare_locales(self):
        """Wine converts command-line arguments and file names with the
        Unix locale's character set; with an LC_ALL that glibc does not know,
        Korean text turns into garbage. When the system lacks ko_KR.UTF-8 /
        en_US.UTF-8, build them once into a cache and point LOCPATH there."""
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                              timeout=30).stdout.lower().split()
        wanted = {"ko_KR": "ko_kr.utf8", "en_US": "en_us.utf8"}
        if all(name in have for name in wanted.values()):
            return
        if not shutil.which("localedef"):
            print("e2e: warning: no localedef; non-ASCII arguments will not "
                  "reach Wine programs intact", flush=True)
            return
        self.locale_cache.mkdir(parents=True, exist_ok=True)
        for source in wanted:
            target = self.locale_cache / (source + ".UTF-8")
            if (target / "LC_CTYPE").exists():
                continue
            done = subprocess.run(
                ["localedef", "-i", source, "-f", "UTF-8", str(target)],
                capture_output=True, text=True, timeout=120)
            if not (target / "LC_CTYPE").exists():
                print("e2e: warning: localedef %s failed: %s"
                      % (source, done.stderr.strip()), flush=True)
                return
        self.locpath = str(self.locale_cache)

    def _server_dir(self):
        """Where the wineserver of our prefix puts its socket. Upstream Wine
        uses /tmp/.wine-<uid>; Debian's build makes a private directory in
        /tmp and writes its name into <prefix>/wineserver."""
        st = os.stat(self.prefix)
        leaf = "server-%x-%x" % (st.st_dev, st.st_ino)
        try:
            private = (self.prefix / "wineserver").read_text().strip()
        except OSError:
            private = ""
        if private and "/" not in private and private.startswith("wine-"):
            return Path(tempfile.gettempdir()) / private / leaf
        return Path("/tmp/.wine-%d" % os.getuid()) / leaf

    def _remove_server_dir(self):
        if self.prefix is None or not self.prefix.is_dir():
            return
        try:
            server = self._server_dir()
        except OSError:
            return
        if (server / "socket").exists():
            return  # still in use: not ours to remove
        shutil.rmtree(server, ignore_errors=True)
        if server.parent.name.startswith("wine-"):
            try:
                server.parent.rmdir()  # only when nothing else is in it
            except OSError:
                pass

    # ----------------------------------------------------- update server

    def _start_update_server(self):
        if not os.access("/usr/sbin/nginx", os.X_OK) and not os.environ.get("NGINX"):
            raise HarnessError("nginx not found (scripts/deps.sh installs it)")
        base = self.tmp / "update-server"
        self.server_root = base / "content"
        self._server_state = base / "state"
        self._copy_content()
        # The port is free when picked, but another process may take it
        # before nginx binds it: then try another.
        error = ""
        for _ in range(3):
            port = free_port()
            done = subprocess.run(
                ["bash", str(UPDATE_SERVER_SCRIPT), "start", str(self.server_root),
                 str(port), str(self._server_state)],
                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=60, env=dict(os.environ, **{TAG_VARIABLE: self.tag}))
            if done.returncode == 0:
                self.server_host = "127.0.0.1:%d" % port
                return
            error = (done.stdout + done.stderr).strip()
        raise HarnessError("update server did not start: " + error)

    def _stop_update_server(self):
        if self._server_state is None or not self._server_state.is_dir():
            return
        try:
            subprocess.run(["bash", str(UPDATE_SERVER_SCRIPT), "stop",
                            str(self._server_state)], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            pass
        # Whatever the script managed: the master's pid is in its pid file.
        try:
            pid = int((self._server_state / "nginx.pid").read_text().strip())
        except (OSError, ValueError):
            return
        _kill_pid(pid)

    def _copy_content(self):
        """The served copy: the sample content, the product's binaries where
        they are built ($E2E_STANDIN_EXE, $E2E_ACTIVEX_OCX, or the x86_64
        build's folder), the Microsoft package stand-ins (mspackage.exe beside
        standin.exe) and fresh SHA256SUMS files, signed."""
        shutil.copytree(self.server_content, self.server_root)
        standin = Path(os.environ.get("E2E_STANDIN_EXE") or DEFAULT_STANDIN)
        control = Path(os.environ.get("E2E_ACTIVEX_OCX")
                       or standin.parent / PRODUCT_CONTROL)
        product = self.server_root / PRODUCT_FOLDER
        if standin.is_file():
            for name in PRODUCT_PROGRAMS:
                shutil.copyfile(standin, product / name)
        if control.is_file():
            shutil.copyfile(control, product / PRODUCT_CONTROL)
        mspackage = standin.parent / "mspackage.exe"
        if mspackage.is_file():
            for name in MS_PACKAGES:
                shutil.copyfile(mspackage, self.server_root / COMMON_FOLDER / name)
        self._make_manifest()

    def _make_manifest(self):
        self.sign_served(TEST_SIGNING_KEY)

    def sign_served(self, *keys):
        """Writes the served folders' SHA256SUMS afresh and signs them with
        these private keys (PEM files), one signature each, with
        scripts/make-manifest.sh; the session signs with the TEST-ONLY key."""
        if self.server_root is None:
            raise HarnessError("this session serves no update server content")
        done = subprocess.run(["bash", str(MAKE_MANIFEST_SCRIPT), str(self.server_root)]
                              + [str(k) for k in keys],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0:
            raise HarnessError("make-manifest.sh failed: " + done.stderr.strip())

    def served_path(self, relative):
        """The served file at `relative` (e.g. FTP/Update/Common/Setup/x)."""
        if self.server_root is None:
            raise HarnessError("this session serves no update server content")
        path = (self.server_root / relative).resolve()
        if self.server_root.resolve() not in path.parents:
            raise HarnessError("not inside the served folder: %s" % relative)
        return path

    def serve_file(self, relative, data=None, mtime=None):
        """Changes a served file: writes `data` (bytes, or str as UTF-8;
        None keeps the content), brings the signed SHA256SUMS files up to date and
        sets the modification time (`mtime`: Unix seconds or a datetime),
        which nginx sends as Last-Modified. Returns the file's path."""
        path = self.served_path(relative)
        if data is not None:
            if isinstance(data, str):
                data = data.encode("utf-8")
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            self._make_manifest()
        if mtime is not None:
            if hasattr(mtime, "timestamp"):
                mtime = mtime.timestamp()
            os.utime(path, (mtime, mtime))
        return path

    def reset_served(self):
        """Puts the served copy back as it was at the start of the session."""
        if self.server_root is None:
            return
        shutil.rmtree(self.server_root)
        self._copy_content()

    def server_log(self):
        """The update server's access log (see scripts/update-server.sh)."""
        return self._server_state / "access.log"

    def server_requests(self):
        """Requests the update server has answered so far, oldest first:
        (method, path, status) from nginx's access log."""
        out = []
        try:
            lines = (self._server_state / "access.log").read_text(
                encoding="utf-8", errors="replace").splitlines()
        except OSError:
            return out
        for line in lines:
            # 127.0.0.1 - - [date] "GET /path HTTP/1.1" 200 14 "-" "agent"
            try:
                request = line.split('"')[1].split()
                status = int(line.split('"')[2].split()[0])
            except (IndexError, ValueError):
                continue
            if len(request) >= 2:
                out.append((request[0], request[1], status))
        return out

    def _start_wineserver(self):
        # A persistent server in the foreground: it is our child, stays up
        # between programs (no restart cost) and has a pid we can stop.
        self._wineserver = subprocess.Popen(
            [WINESERVER, "-f", "-p"], env=self.env(None),
            stdout=subprocess.DEVNULL,
            stderr=open(self.tmp / "wineserver.log", "wb"),
            start_new_session=True)
        deadline = time.monotonic() + 20
        while not (self._server_dir() / "socket").exists():
            if self._wineserver.poll() is not None:
                raise HarnessError("wineserver exited: " +
                                   _log_tail(self.tmp / "wineserver.log"))
            if time.monotonic() > deadline:
                raise HarnessError("wineserver socket did not appear")
            time.sleep(0.05)

    def _single_service_manager(self):
        """A prefix made by `wineboot -i` is left with two services.exe,
        the second started as wineboot ends; both answer the service
        manager's pipe in turn, so a service created through one is unknown
        to the other (OpenService: error 1060) and the second reports its
        database locked (StartService: error 1055). The later one is ended
        (by its pid), leaving the service manager that started the
        prefix's own services."""
        want = ("WINEPREFIX=%s" % self.prefix).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    env = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read()
                with open("/proc/%s/stat" % entry) as f:
                    started = int(f.read().rsplit(")", 1)[1].split()[19])
            except (OSError, ValueError, IndexError):
                continue
            if want in env and cmdline.lower().startswith(b"c:\\windows\\system32\\services.exe"):
                found.append((started, int(entry)))
        for _, pid in sorted(found)[1:]:
            _kill_pid(pid)
            deadline = time.monotonic() + 5
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.02)

    # ----------------------------------------------------------- running

    def env(self, lang):
        """Environment for a Wine process; lang is 'ko', 'en', a locale name
        or None (the driver's neutral locale)."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "LC_", PROGRAM_SETTING_PREFIX))
               and k not in ("LANG", "LANGUAGE")}
        locale = LANGS.get(lang, lang) if lang else DRIVER_LOCALE
        env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono/Gecko install prompts, no desktop menu entries.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "DISPLAY": self.display or "",
            "LC_ALL": locale,
            "LANG": locale,
            TAG_VARIABLE: self.tag,
        })
        if self.server_host:
            env[UPDATE_SERVER_VARIABLE] = self.server_host
            env[SIGNING_KEYS_VARIABLE] = TEST_PUBLIC_KEY.read_text().strip()
        if self.locpath:
            env["LOCPATH"] = self.locpath
        return env

    def _run_wine(self, args, timeout, log, lang=None):
        log_path = self.artifacts / log
        with open(log_path, "ab") as out:
            proc = subprocess.Popen([WINE64] + args, env=self.env(lang),
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
            try:
                rc = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                _stop_popen(proc)
                raise HarnessError("wine64 %s timed out" % " ".join(args))
            finally:
                _stop_popen(proc)
        if rc != 0:
            raise HarnessError("wine64 %s failed (%d): %s"
                               % (" ".join(args), rc, _log_tail(log_path)))

    def start_program(self, exe, args=(), lang="ko", name=None, extra_env=None):
        """Starts a Windows program with the session's temporary folder as
        its current folder; `extra_env` adds to (or, with None values,
        removes from) its environment."""
        exe = str(Path(exe).resolve())
        name = name or Path(exe).stem
        log_path = self.artifacts / ("%s.log" % name)
        env = self.env(lang)
        for key, value in (extra_env or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        with open(log_path, "ab") as out:
            popen = subprocess.Popen([WINE64, exe] + list(args), env=env,
                                     stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, cwd=str(self.tmp))
        program = Program(name, popen, log_path)
        self._programs.append(program)
        return program

    def driver(self, *args, timeout=None, lang=None, check=True):
        """Runs uidriver.exe. `timeout` bounds the whole run (the driver's own
        --timeout should be shorter); check=True raises on a non-zero exit.

        Once in a few hundred starts wine64 ends at once with code 1 and no
        output, before the driver runs at all (the driver prints something on
        every failure of its own): such a start is tried again, up to twice,
        as nothing has happened."""
        for attempt in range(3):
            result = self._driver_once(args, timeout, lang)
            if not (result.rc == 1 and not result.stdout and not result.stderr):
                break
        if check and result.rc != 0:
            raise DriverError(result)
        return result

    def _driver_once(self, args, timeout, lang):
        args = [str(a) for a in args]
        if timeout is None:
            timeout = 15
            if "--timeout" in args[:-1]:
                try:
                    timeout += float(args[args.index("--timeout") + 1])
                except ValueError:
                    pass  # the driver itself will refuse it
        t0 = time.monotonic()
        with tempfile.TemporaryFile(dir=self.tmp) as out, \
                tempfile.TemporaryFile(dir=self.tmp) as err:
            proc = subprocess.Popen([WINE64, self.uidriver] + args,
                                    env=self.env(lang), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, cwd=str(self.tmp))
            try:
                rc = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                rc = None
            finally:
                _stop_popen(proc, grace=1.0)
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", errors="replace")
            stderr = err.read().decode("utf-8", errors="replace")
        seconds = time.monotonic() - t0
        if self._driver_log:
            self._driver_log.write("%.3fs rc=%s uidriver %s\n%s%s\n" % (
                seconds, rc, json.dumps(args, ensure_ascii=False),
                stdout[-2000:], stderr[-2000:]))
            self._driver_log.flush()
        if rc is None:
            raise HarnessError("uidriver %s hung for %.0f s" % (" ".join(args), timeout))
        return DriverResult(args, rc, stdout, stderr, seconds)

    def reg(self, *args, view=None, check=True):
        """`reg.exe` in the prefix; view=32 or 64 picks the registry view."""
        cmd = ["reg"] + list(args)
        if view:
            cmd.append("/reg:%d" % view)
        proc = subprocess.run([WINE64] + cmd, env=self.env(None),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        out = proc.stdout.decode("utf-8", errors="replace")
        if check and proc.returncode != 0:
            raise HarnessError("reg %s failed (%d): %s %s" % (
                " ".join(args), proc.returncode, out,
                proc.stderr.decode("utf-8", errors="replace")))
        return proc.returncode, out

    def screenshot(self, name, hwnd=None):
        """Saves the whole screen as <artifacts>/<name>.png; returns the path.
        With `hwnd`, first waits until that window's program has finished
        drawing (a window is visible a moment before its pixels are)."""
        path = self.artifacts / (name + ".png")
        with self.step("screenshot"):
            if hwnd is not None:
                self.driver("wait", "--hwnd", hwnd, "--idle", "--timeout", 10)
            deadline = time.monotonic() + 3
            while True:
                subprocess.run(["import", "-window", "root", str(path)],
                               env=dict(os.environ, DISPLAY=self.display),
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=30, check=True)
                if hwnd is None or colours(path) > 1 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
        return path

    def drive_c(self):
        return self.prefix / "drive_c"

    # ------------------------------------------------- driver shorthands

    def windows(self, **filters):
        return self.driver("list", *_filter_args(filters)).json_lines()

    def wait_window(self, timeout=20, **filters):
        """(hwnd, Windows pid) of the first matching visible window."""
        r = self.driver("wait", *_filter_args(filters), "--timeout", timeout)
        hwnd, pid = r.stdout.split()
        return hwnd, int(pid)

    def gone(self, timeout=10, **filters):
        return self.driver("gone", *_filter_args(filters), "--timeout", timeout,
                           check=False).rc == 0

    def dump(self, timeout=10, control_id=None, control_class=None, **filters):
        """The window's controls; `control_id` / `control_class` read only
        those (cheaper for a window that answers messages slowly)."""
        narrow = []
        if control_id is not None:
            narrow += ["--id", control_id]
        if control_class is not None:
            narrow += ["--control-class", control_class]
        return self.driver("dump", *_filter_args(filters), *narrow,
                           "--timeout", timeout).json_lines()

    def msgbox(self, title=None, timeout=20, **filters):
        if title is not None:
            filters["title"] = title
        return json.loads(self.driver("msgbox", *_filter_args(filters), "--json",
                                      "--timeout", timeout).stdout)


def _filter_args(filters):
    """title=..., cls=..., not_cls=..., pid=..., hwnd=... as driver options."""
    names = {"title": "--title", "title_contains": "--title-contains",
             "cls": "--class", "pid": "--pid", "hwnd": "--hwnd"}
    out = []
    for key, value in filters.items():
        if value is None:
            continue
        if key == "not_cls":
            for v in ([value] if isinstance(value, str) else value):
                out += ["--not-class", v]
        elif key == "hidden":
            if value:
                out.append("--hidden")
        else:
            out += [names[key], value]
    return out


# -------------------------------------------------- one session per run

_session = None


def session():
    """The run's shared session. The runner (run.py) sets it up; when tests
    are started some other way it is created here from E2E_UIDRIVER_EXE and
    stopped when the interpreter exits."""
    global _session
    if _session is None:
        uidriver = os.environ.get("E2E_UIDRIVER_EXE")
        if not uidriver:
            raise HarnessError("set E2E_UIDRIVER_EXE or use scripts/e2e.sh")
        import atexit
        _session = Session(uidriver, os.environ.get("E2E_ARTIFACTS"),
                           windows=os.environ.get("E2E_WINDOWS", DEFAULT_WINDOWS))
        atexit.register(_session.stop)
        _session.start()
    return _session


def set_session(s):
    global _session
    _session = s
