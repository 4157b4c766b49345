#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the WinINet checks of win32_platform_test.

Usage: http_fixture.py --root DIR --port-file FILE

Fills DIR with the files below and serves it (Content-Length, Last-Modified,
HEAD) on a free port of 127.0.0.1, one thread per connection, HTTP/1.1 with
kept-alive connections as real servers use them. Once it listens it writes
"<http port> <black-hole port>" to FILE (renamed into place, so a reader
never sees half of it). Runs until it is killed.

Files (their content is also computed by win32_platform_test.cpp):
  small.txt               the UTF-8 text SMALL_TEXT
  data.bin                DATA_SIZE bytes of Pattern(i)
  폴더/한글 파일.txt      the UTF-8 text KOREAN_TEXT
every one with the modification time FILE_TIME (Unix time).

Paths with a behaviour of their own:
  /gone          404 with a short body
  /redirect      302 to /data.bin (a relative Location)
  /short         announces SHORT_ANNOUNCED bytes, sends SHORT_SENT, closes
  /stall-body    announces 1000 bytes, sends 100, waits STALL_SECONDS, sends the rest
  /stall-reply   waits STALL_SECONDS before the status line
  /no-date       200 without Last-Modified
  /dated/<form>  200 with the Last-Modified text DATED[<form>]
  /no-length     200 without Content-Length, the body ended by closing
  /huge          HEAD only: announces HUGE_LENGTH bytes (more than 32 bits)
  /echo-headers  the request's header lines as the body
  /endless       a chunked body of ENDLESS_SIZE bytes of Pattern(i) (more than any test
                 reads), 16 KiB at a time with a pause of 8 ms after each (about
                 2 MiB/s, as over a real link: Wine's WinINet, closing a request, reads on
                 for as long as more of the body is there at once, and on a busy machine
                 it kept pace with 6 MiB/s in pieces of 64 KiB for seconds), through a
                 small send buffer so that what got out is close to what the client read
  /endless-seen  one line "<bytes sent> <closed|whole>" for each GET of an endless body
                 since the last ask (waits up to 20 s for those still sending); "closed":
                 the client went before the end
  /trickle       announces TRICKLE_LENGTH bytes, sends 100, then 10 every 0.25 s (40 bytes/s)
  /paced         PACED_SIZE bytes of Pattern(i), 64 KiB every 0.12 s (about 530 KiB/s):
                 steady, but a piece of 1 MiB takes about 1.9 s to come

Misbehaving on purpose, for the download call (dl/ is the base folder;
ANNOUNCED is what the HEAD announces, CUT_AT where a body breaks):
  /dl/chunked-cut.bin    HEAD: ANNOUNCED; GET: chunked, cut after CUT_AT bytes, no last chunk
  /dl/no-length-cut.bin  HEAD: ANNOUNCED; GET: no Content-Length, CUT_AT bytes, closed
  /dl/html-page.bin      HEAD: ANNOUNCED; GET: 200 with the 27-byte HTML_PAGE
  /dl/moved.bin          301 with an HTML body and no Location
  /dl/loop.bin           302 to itself, for ever
  /dl/no-content.bin     HEAD: 200, length 0; GET: 204
  /dl/future.bin         FUTURE_BODY with the Last-Modified FUTURE_DATE (after 2107)
  /dl-bad-sums/SHA256SUMS   500
  /dl-html-sums/SHA256SUMS  HTML_PAGE with 200
  /loop /moved /no-content /not-modified /chunked /chunked-cut: the same for the client alone
  /dl-resume/big.bin     RESUME_SIZE bytes of Pattern(i) with ETag RESUME_ETAG; the first GET
                         breaks after RESUME_CUT bytes; "Range: bytes=N-" with a matching
                         If-Range gets 206 and the rest
  /dl-resume/seen        "<Range>|<If-Range>" of every GET of big.bin so far ("-" for no Range), one a line
  /dl-resume/SHA256SUMS  lists big.bin (a part is continued only when the list names the file)
  <folder>/SHA256SUMS.sig  beside each list: signed with the TEST-ONLY key (src/tests/keys/)
  /lists/<size>-<signature>/a.bin  GOOD_BODY, with a list grown by comment lines to <size> bytes
                         (LIST_SIZES) and a signature (LIST_SIGNATURES): good, wrong (signed for
                         another folder) or random (64 random bytes)
  /adv-list/<case>.bin, /adv-nolist/<case>.bin
                         RESUME_SIZE bytes of Pattern(i), ETag ADV_ETAG, Last-Modified FILE_TIME;
                         the first GETs break after RESUME_CUT bytes (ADV_CASES: how many, plain
                         GETs only or any), and Range requests are answered as the case says:
                           honest       206 with the rest while If-Range names the ETag, else 200
                           other-etag   206 whatever If-Range says, ETag "v2", other bytes
                           older-date   no ETag anywhere; 206 whatever If-Range says, with an
                                        older Last-Modified and other bytes
                           other-total  206 whose Content-Range names a total 20000 bytes larger
                           other-start  206 from one byte later than asked
                           503          503 to every Range request
                           gzip         every GET gzip-encoded with Content-Encoding (the HEAD
                                        announces the encoded length)
                         adv-list/SHA256SUMS lists every case's file; adv-nolist has no list
  /adv-seen/<list|nolist>/<case>  "<Range>|<If-Range>" of every GET of that file, one a line
  /dl-size/<file>        a folder whose signed list gives each file's length (GOOD_BODY's):
                           good.bin       GOOD_BODY
                           endless.bin    HEAD: GOOD_BODY's length; GET: the endless body
                           head-lies.bin  HEAD: one byte more than GOOD_BODY; GET: GOOD_BODY
  /cancel/<file>, /cancel-listed/<file>
                         for a close during a request (the same in both folders; cancel-listed/SHA256SUMS
                         lists slow-early.bin and slow-late.bin with their lengths, cancel/ has no list);
                         the bodies are CANCEL_SIZES[file] bytes of i & 0xFF:
                           slow-head.bin   the head a line every 0.25 s, with 120 filler lines (30 s)
                           slow-early.bin  64 KiB at once, then 4 KiB every 0.05 s (50 s for the rest)
                           slow-late.bin   all but 512 KiB at once, then 1 KiB every 0.05 s (25 s for the rest)
                           fast.bin        as fast as the connection takes it, through a send buffer of 64 KiB
  /cancel-seen           one line "<path> <bytes sent> <sending|closed|whole> <seconds since it ended>" for each
                         GET of a /cancel*/ file since the last ask (waits up to 60 s for those still sending);
                         /cancel-seen?peek at once, and the next ask tells them again
Files of the dl folders: dl/good.bin, dl/Data/any..v2.bin, dl/설치 파일.bin,
dl-bad-sums/a.bin, dl-html-sums/a.bin (GOOD_BODY each).

The black-hole port listens but never accepts, and its backlog is full:
the kernel drops further connection attempts, so a client waits for its
connect time-out there.
"""
import argparse
import gzip
import hashlib
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

TEST_SIGNING_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "keys",
                                "TEST-ONLY-signing-key.pem")

SMALL_TEXT = "코르발트 작은 파일\r\n"
KOREAN_TEXT = "한글 이름의 파일\r\n"
DATA_SIZE = 16 * 65536 + 1234
FILE_TIME = 1234567890
SHORT_ANNOUNCED = 100000
SHORT_SENT = 30000
STALL_SECONDS = 2
HUGE_LENGTH = 5000000000
ANNOUNCED = 100000
CUT_AT = 40000
HTML_PAGE = b"<html>Maintenance!</html>\r\n"
GOOD_BODY = b"a good package\r\n"
# Lists of these sizes (64 KiB - 1 and up: what libgcrypt cannot take as one datum; 4 MiB: the most a
# setup takes, and one byte more) with each kind of signature.
LIST_SIZES = (1024, 65534, 65535, 65536, 1 << 20, 4 << 20, (4 << 20) + 1)
LIST_SIGNATURES = ("good", "wrong", "random")
FUTURE_BODY = b"from the future\r\n"
FUTURE_DATE = "Wed, 01 Jan 2150 00:00:00 GMT"
RESUME_SIZE = 300000
RESUME_CUT = 120000
RESUME_ETAG = '"resume-1"'
RESUME_SEEN = []
ADV_ETAG = '"v1"'
# case: (which GETs break: "plain" or "any", how many, what a Range request gets)
ADV_CASES = {
    "honest": ("plain", 2, "honest"),
    "other-etag": ("plain", 2, "other-etag"),
    "older-date": ("plain", 2, "older-date"),
    "other-total": ("plain", 2, "other-total"),
    "other-start": ("plain", 2, "other-start"),
    "range-503": ("plain", 2, "503"),
    "gzip": ("plain", 0, "gzip"),
    "damaged": ("any", 3, "honest"),
    "huge-id": ("any", 3, "honest"),
    "folder": ("any", 3, "honest"),
}
ADV_SEEN = {}
ADV_LOCK = threading.Lock()
CANCEL_SIZES = {
    "slow-head.bin": 1 << 20,
    "slow-early.bin": 4 << 20,
    "slow-late.bin": 8 << 20,
    "fast.bin": 256 << 20,
}
CANCEL_LISTED = ("slow-early.bin", "slow-late.bin")
CANCEL_SEEN = []  # [path, bytes sent, "sending" | "closed" | "whole", monotonic end] of each GET
CANCEL_LOCK = threading.Lock()
ENDLESS_SIZE = 64 * 1024 * 1024
ENDLESS = []  # [bytes sent, "sending" | "closed" | "whole"] of each GET of an endless body
ENDLESS_LOCK = threading.Lock()
TRICKLE_LENGTH = 100000
PACED_SIZE = 36 * 65536
# Last-Modified texts: the three forms HTTP allows, and some that are no date.
DATED = {
    "imf": "Fri, 13 Feb 2009 23:31:30 GMT",
    "imf-no-zone": "Fri, 13 Feb 2009 23:31:30",
    "rfc850": "Friday, 13-Feb-09 23:31:30 GMT",
    "asctime": "Fri Feb 13 23:31:30 2009",
    "1900": "Mon, 01 Jan 1900 00:00:00 GMT",
    "feb-31": "Tue, 31 Feb 2009 23:31:30 GMT",
    "garbage": "yesterday, around noon",
    "empty": "",
}


def pattern(i):
    """Byte i of data.bin: differs between the 64 KiB pieces, so a piece out
    of place shows."""
    return ((i + (i >> 8) * 7 + (i >> 16) * 13) * 31 + 7) & 0xFF


def cancel_body(size):
    """The body of a /cancel/ file: byte i is i & 0xFF."""
    return (bytes(range(256)) * (size // 256 + 1))[:size]


def fill_root(root):
    def put(name, data):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FILE_TIME, FILE_TIME))

    def put_list(folder, text, sizes=(), size=None, signature="good"):
        """The folder's list with its serial (this moment, so higher than any
        the Wine prefix remembers from an earlier run) and an expiry 90 days on, and
        its signature (of the statement: the format's tag, the folder's URL
        path and the list's SHA-512, a line each), made with the TEST-ONLY key."""
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 90 * 86400))
        text = "# serial: %d\n# expires: %s\n" % (int(time.time()), expires) + text
        text += "".join("# size: %d %s\n" % (length, name) for name, length in sizes)
        data = text.encode("ascii")
        if size is not None:
            pad = size - len(data)
            lines = [b"#" + b"x" * 98 + b"\n"] * (pad // 100)
            rest = pad % 100
            lines.append(b"\n" if rest == 1 else b"#" + b"x" * (rest - 2) + b"\n" if rest else b"")
            data += b"".join(lines)
            assert len(data) == size
        put(folder + "/SHA256SUMS", data)
        if signature == "random":
            put(folder + "/SHA256SUMS.sig", os.urandom(64))
            return
        signed_folder = folder if signature == "good" else folder + "-elsewhere"
        with tempfile.NamedTemporaryFile() as statement:
            statement.write(("corvalt-sha256sums-v2\n/%s/\n%s\n" % (signed_folder, hashlib.sha512(data).hexdigest()))
                            .encode("ascii"))
            statement.flush()
            signed = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", TEST_SIGNING_KEY, "-rawin",
                                     "-in", statement.name], capture_output=True, check=True).stdout
        put(folder + "/SHA256SUMS.sig", signed)

    resume = bytes(pattern(i) for i in range(RESUME_SIZE))
    put_list("dl-resume", "%s  big.bin\n" % hashlib.sha256(resume).hexdigest(), [("big.bin", RESUME_SIZE)])
    sized = ("good.bin", "endless.bin", "head-lies.bin")
    put_list("dl-size", "".join("%s  %s\n" % (hashlib.sha256(GOOD_BODY).hexdigest(), name) for name in sized),
             [(name, len(GOOD_BODY)) for name in sized])
    put_list("adv-list", "".join("%s  %s.bin\n" % (hashlib.sha256(resume).hexdigest(), case)
                                 for case in ADV_CASES),
             # gzip: the length the HEAD announces (the encoded one), so that
             # the encoding, not the length, is what refuses its body
             [("%s.bin" % case, len(gzip.compress(resume)) if ADV_CASES[case][2] == "gzip" else RESUME_SIZE)
              for case in ADV_CASES])
    put_list("cancel-listed", "".join("%s  %s\n" % (hashlib.sha256(cancel_body(CANCEL_SIZES[name])).hexdigest(), name)
                                      for name in CANCEL_LISTED),
             [(name, CANCEL_SIZES[name]) for name in CANCEL_LISTED])
    for size in LIST_SIZES:
        for signature in LIST_SIGNATURES:
            folder = "lists/%d-%s" % (size, signature)
            put(folder + "/a.bin", GOOD_BODY)
            put_list(folder, "%s  a.bin\n" % hashlib.sha256(GOOD_BODY).hexdigest(), [("a.bin", len(GOOD_BODY))],
                     size=size, signature=signature)
    put("small.txt", SMALL_TEXT.encode("utf-8"))
    put("data.bin", bytes(pattern(i) for i in range(DATA_SIZE)))
    put(os.path.join("폴더", "한글 파일.txt"), KOREAN_TEXT.encode("utf-8"))
    for name in ("dl/good.bin", "dl/Data/any..v2.bin", "dl/설치 파일.bin", "dl-bad-sums/a.bin",
                 "dl-html-sums/a.bin", "dl-size/good.bin"):
        put(name, GOOD_BODY)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("fixture: %s %s\n" % (self.address_string(), format % args))

    def _reply(self, status, body=b"", headers=(), length=None, close=False):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length is not False:
            self.send_header("Content-Length", str(len(body) if length is None else length))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _chunked(self, data, cut):
        """A chunked body of `data` in pieces of 8 KiB; without its last chunk when `cut`."""
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        for start in range(0, len(data), 8192):
            piece = data[start:start + 8192]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        if not cut:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def _endless(self):
        """A chunked body that runs on far beyond what any test reads."""
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        record = [0, "sending"]
        with ENDLESS_LOCK:
            ENDLESS.append(record)
        piece = bytes(pattern(i) for i in range(16384))
        state = "whole"
        try:
            while record[0] < ENDLESS_SIZE:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                with ENDLESS_LOCK:
                    record[0] += len(piece)
                time.sleep(0.008)
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            state = "closed"
        with ENDLESS_LOCK:
            record[1] = state

    def _endless_seen(self):
        deadline = time.monotonic() + 20
        while True:
            with ENDLESS_LOCK:
                if all(r[1] != "sending" for r in ENDLESS) or time.monotonic() >= deadline:
                    lines = "".join("%d %s\n" % (r[0], r[1]) for r in ENDLESS)
                    del ENDLESS[:]
                    break
            time.sleep(0.05)
        self._reply(200, lines.encode("ascii"))

    def _paced(self, total, first, then, every):
        """`total` bytes of Pattern(i) announced; `first` at once, then `then` each `every` seconds."""
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        data = bytes(pattern(i) for i in range(total))
        try:
            self.wfile.write(data[:first])
            sent = first
            while sent < total:
                time.sleep(every)
                self.wfile.write(data[sent:sent + then])
                sent += then
        except OSError:
            pass  # the client went

    def _cancel(self, path, name):
        """A file for a close during a request (see CANCEL_SIZES)."""
        size = CANCEL_SIZES[name]
        head = ["HTTP/1.1 200 OK", "Content-Length: %d" % size, "Last-Modified: " + self.date_time_string(FILE_TIME),
                "Connection: close"]
        self.close_connection = True
        if name == "slow-head.bin":
            head += ["X-Filler: %d" % n for n in range(120)]
        record = [path, 0, "sending", 0.0]
        if self.command == "GET":
            with CANCEL_LOCK:
                CANCEL_SEEN.append(record)
        state = "whole"
        try:
            if name == "fast.bin":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
            for line in head + [""]:
                if name == "slow-head.bin":
                    time.sleep(0.25)
                self.wfile.write(line.encode("ascii") + b"\r\n")
            self.wfile.flush()
            if self.command == "GET":
                at_once, then, every = {
                    "slow-early.bin": (64 << 10, 4096, 0.05),
                    "slow-late.bin": (size - (512 << 10), 1024, 0.05),
                }.get(name, (size, 0, 0))
                piece = memoryview(cancel_body(1 << 20))  # i & 0xFF from any offset that is a multiple of 256
                sent = 0
                while sent < size:
                    if sent >= at_once:
                        time.sleep(every)
                        step = min(then, size - sent)
                    else:
                        step = min(at_once - sent, 512 << 10)
                    self.wfile.write(piece[sent % 256:sent % 256 + step])
                    sent += step
                    with CANCEL_LOCK:
                        record[1] = sent
        except OSError:
            state = "closed"
        with CANCEL_LOCK:
            record[2] = state
            record[3] = time.monotonic()

    def _cancel_seen(self, peek):
        deadline = time.monotonic() + 60
        while True:
            with CANCEL_LOCK:
                if peek or all(r[2] != "sending" for r in CANCEL_SEEN) or time.monotonic() >= deadline:
                    now = time.monotonic()
                    lines = "".join("%s %d %s %.3f\n" % (r[0], r[1], r[2], now - r[3] if r[3] else -1)
                                    for r in CANCEL_SEEN)
                    if not peek:
                        del CANCEL_SEEN[:]
                    break
            time.sleep(0.05)
        self._reply(200, lines.encode("ascii"))

    def _resumable(self):
        data = bytes(pattern(i) for i in range(RESUME_SIZE))
        headers = [("ETag", RESUME_ETAG), ("Accept-Ranges", "bytes"),
                   ("Last-Modified", self.date_time_string(FILE_TIME))]
        if self.command == "HEAD":
            self._reply(200, data, headers)
            return
        wanted = self.headers.get("Range", "")
        RESUME_SEEN.append("%s|%s" % (wanted or "-", self.headers.get("If-Range", "")))
        if len(RESUME_SEEN) == 1:
            self._reply(200, data[:RESUME_CUT], headers, length=RESUME_SIZE, close=True)
            return
        if wanted.startswith("bytes=") and wanted.endswith("-") and self.headers.get("If-Range") == RESUME_ETAG:
            start = int(wanted[len("bytes="):-1])
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, RESUME_SIZE - 1, RESUME_SIZE)))
            self._reply(206, data[start:], headers)
            return
        self._reply(200, data, headers)

    def _adversarial(self, folder, case):
        """A file whose Range requests are answered as ADV_CASES says."""
        kind, cuts, behaviour = ADV_CASES[case]
        data = bytes(pattern(i) for i in range(RESUME_SIZE))
        other = bytes(255 - b for b in data)
        date = self.date_time_string(FILE_TIME)
        headers = [("Accept-Ranges", "bytes"), ("Last-Modified", date)]
        if behaviour != "older-date":
            headers.append(("ETag", ADV_ETAG))
        if behaviour == "gzip":
            data = gzip.compress(data)
            headers.append(("Content-Encoding", "gzip"))
        if self.command == "HEAD":
            self._reply(200, data, headers)
            return
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range", "")
        with ADV_LOCK:
            seen = ADV_SEEN.setdefault((folder, case), [])
            seen.append("%s|%s" % (wanted or "-", if_range))
            counted = [line for line in seen if kind == "any" or line.startswith("-|")]
            cut = (kind == "any" or not wanted) and len(counted) <= cuts
        if cut:
            self._reply(200, data[:RESUME_CUT], headers, length=len(data), close=True)
            return
        start = -1
        if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
            start = int(wanted[6:-1])
        if start < 0 or start >= len(data) or behaviour == "gzip":
            self._reply(200, data, headers)
            return
        size = len(data)
        body = data[start:]
        content_range = "bytes %d-%d/%d" % (start, size - 1, size)
        if behaviour == "honest" and if_range != ADV_ETAG:
            self._reply(200, data, headers)
            return
        if behaviour == "503":
            self._reply(503, b"<html>Busy</html>", [("Content-Type", "text/html")])
            return
        if behaviour == "other-etag":
            headers = [h for h in headers if h[0] != "ETag"] + [("ETag", '"v2"')]
            body = other[start:]
        elif behaviour == "older-date":
            headers = [("Accept-Ranges", "bytes"), ("Last-Modified", self.date_time_string(FILE_TIME - 3600))]
            body = other[start:]
        elif behaviour == "other-total":
            content_range = "bytes %d-%d/%d" % (start, size - 1, size + 20000)
        elif behaviour == "other-start":
            content_range = "bytes %d-%d/%d" % (start + 1, size - 1, size)
            body = data[start + 1:]
        self._reply(206, body, headers + [("Content-Range", content_range)])

    def _misbehave(self, path):
        """The paths that misbehave on purpose; False for any other."""
        name = path.rsplit("/", 1)[-1]
        head = self.command == "HEAD"
        announced = [("Content-Length", str(ANNOUNCED))]
        if path in ("/dl/chunked-cut.bin", "/dl/no-length-cut.bin", "/dl/html-page.bin") and head:
            self.send_response(200)
            self.send_header("Content-Length", str(ANNOUNCED))
            self.end_headers()
        elif path == "/dl/chunked-cut.bin" or path == "/chunked-cut":
            self._chunked(b"c" * CUT_AT, cut=True)
        elif path == "/chunked":
            self._chunked(b"c" * CUT_AT, cut=False)
        elif path == "/dl/no-length-cut.bin":
            self._reply(200, b"n" * CUT_AT, length=False, close=True)
        elif path == "/dl/html-page.bin":
            self._reply(200, HTML_PAGE, [("Content-Type", "text/html")])
        elif name in ("moved.bin", "moved"):
            self._reply(301, b"<html><body>Moved</body></html>", [("Content-Type", "text/html")])
        elif name in ("loop.bin", "loop"):
            self._reply(302, b"", [("Location", path)])
        elif path == "/dl/no-content.bin" and head:
            self._reply(200, b"")
        elif name in ("no-content.bin", "no-content"):
            self.send_response(204)
            self.end_headers()
        elif path == "/not-modified":
            self.send_response(304)
            self.end_headers()
        elif path == "/dl/future.bin":
            self._reply(200, FUTURE_BODY, [("Last-Modified", FUTURE_DATE)])
        elif path == "/dl-resume/big.bin":
            self._resumable()
        elif path in ("/endless", "/dl-size/endless.bin") and not head:
            self._endless()
        elif path in ("/dl-size/endless.bin", "/dl-size/head-lies.bin") and head:
            extra = 1 if path.endswith("head-lies.bin") else 0
            self._reply(200, b"", [("Last-Modified", self.date_time_string(FILE_TIME))],
                        length=len(GOOD_BODY) + extra)
        elif path == "/dl-size/head-lies.bin":
            self._reply(200, GOOD_BODY, [("Last-Modified", self.date_time_string(FILE_TIME))])
        elif path == "/endless-seen":
            self._endless_seen()
        elif path == "/trickle":
            self._paced(TRICKLE_LENGTH, 100, 10, 0.25)
        elif path == "/paced":
            self._paced(PACED_SIZE, 65536, 65536, 0.12)
        elif (path.startswith("/adv-list/") or path.startswith("/adv-nolist/")) and path.endswith(".bin") \
                and path.split("/")[2][:-4] in ADV_CASES:
            self._adversarial(path.split("/")[1][4:], path.split("/")[2][:-4])
        elif path.startswith("/adv-seen/") and len(path.split("/")) == 4:
            with ADV_LOCK:
                seen = list(ADV_SEEN.get((path.split("/")[2], path.split("/")[3]), []))
            self._reply(200, "".join(line + "\n" for line in seen).encode("ascii"))
        elif len(path.split("/")) == 3 and path.split("/")[1] in ("cancel", "cancel-listed") \
                and path.split("/")[2] in CANCEL_SIZES:
            self._cancel(path, path.split("/")[2])
        elif path == "/cancel-seen":
            self._cancel_seen(self.path.endswith("?peek"))
        elif path == "/dl-resume/seen":
            self._reply(200, "".join(r + "\n" for r in RESUME_SEEN).encode("ascii"))
        elif path == "/dl-bad-sums/SHA256SUMS":
            self._reply(500, b"<html>Internal Server Error</html>")
        elif path == "/dl-html-sums/SHA256SUMS":
            self._reply(200, HTML_PAGE, [("Content-Type", "text/html")])
        else:
            return False
        return True

    def _special(self):
        path = self.path.split("?", 1)[0]
        if self._misbehave(path):
            return True
        last_modified = ("Last-Modified", self.date_time_string(FILE_TIME))
        if path == "/gone":
            self._reply(404, b"not here\n", [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self._reply(302, b"", [("Location", "/data.bin")])
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", str(SHORT_ANNOUNCED))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"s" * SHORT_SENT)
                self.wfile.flush()
            self.close_connection = True
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"b" * 100)
                self.wfile.flush()
                time.sleep(STALL_SECONDS)
                self.wfile.write(b"b" * 900)
        elif path == "/stall-reply":
            time.sleep(STALL_SECONDS)
            self._reply(200, b"late\n", [last_modified])
        elif path == "/no-date":
            self._reply(200, b"no date\n")
        elif path.startswith("/dated/") and path[len("/dated/"):] in DATED:
            self._reply(200, b"dated\n", [("Last-Modified", DATED[path[len("/dated/"):]])])
        elif path == "/no-length":
            self._reply(200, b"until the end\n" * 100, [last_modified], length=False, close=True)
        elif path == "/huge":
            if self.command == "HEAD":
                self._reply(200, b"", [last_modified], length=HUGE_LENGTH)
            else:
                self._reply(501, b"HEAD only\n")
        elif path == "/echo-headers":
            self._reply(200, str(self.headers).encode("utf-8"), [("Content-Type", "text/plain")])
        else:
            return False
        return True

    def do_GET(self):
        if not self._special():
            super().do_GET()

    def do_HEAD(self):
        if not self._special():
            super().do_HEAD()


def black_hole():
    """A listening socket whose backlog is full: further SYNs go unanswered."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(8):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.settimeout(0.3)
        try:
            filler.connect(("127.0.0.1", port))
        except OSError:
            filler.close()
            break
        fillers.append(filler)
    return listener, fillers, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    options = parser.parse_args()

    fill_root(options.root)
    hole = black_hole()

    def make_handler(*args, **kwargs):
        return Handler(*args, directory=options.root, **kwargs)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler)
    server.daemon_threads = True
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], hole[2]))
    os.replace(temporary, options.port_file)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
