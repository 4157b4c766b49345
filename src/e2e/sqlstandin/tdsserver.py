#!/usr/bin/env python3
"""A stand-in SQL Server engine for the tests: speaks enough TDS 7.x for the
setup's ODBC connection (through the Windows "SQL Server" driver, or FreeTDS
under Wine and on Linux) and answers from a script.

  tdsserver.py --port N --config CONFIG.json --record RECORD.jsonl [--ready FILE] [--port-file FILE]
               [--lifeline FD]

With --port 0 the system picks a free port; --port-file names the file the
port is written to before the ready file appears.

--lifeline names the read end of a pipe inherited from the process that
started the server, which holds the only write end and never writes: when
that end closes (the starter ended, however it ended: also killed) the
server ends at once. So a stand-in never outlives its test.

CONFIG (read again for every connection, so a test can change it while the
server runs):
  {
    "mode": "normal" | "silent" | "close-mid-login" | "close-after-prelogin",
    "version": "Microsoft SQL Server 2014 (SP3) ... - 12.0.6024.0 (X64) ...",
    "databases": ["master", "CorvaltSauna"],
    "logins": {"sa": "ruvokel", "vudore": "ruvokel"},
    "windows_logins": true,       # accept integrated security (Kerberos)
    "verify_kerberos": true,      # check the token with $KRB5_KTNAME
    "answers": {"select 1": [["1"]]},          # lower-cased batch -> rows
    "errors": {"bad": "Incorrect syntax near 'bad'."},  # part of batch -> error
    "silent_batches": false,      # batches are recorded and never answered
    "attach": false,              # "exec sp_attach_db 'NAME', ..." adds NAME to
                                  # "databases" (in this file), as the engine would
    "errors_after_count": {"sp_attach_db": "..."}      # part of batch -> a row
                                                       # count first (the rows of its
                                                       # answer, if any), then the error
  }
"select @@version" is answered with "version" unless "answers" says otherwise.

RECORD gets one JSON line per event: {"event": "login", "user": ...,
"database": ..., "integrated": bool, "principal": ..., "ok": bool} and
{"event": "batch", "sql": ...}, and {"event": "transaction", "request":
"begin" | "commit" | "rollback"} for the transaction manager's requests,
{"event": "attention"} for a client's cancel (or statement time-out).
Passwords are never recorded.
"""

import argparse
import json
import os
import re
import socket
import struct
import sys
import threading
import time

PRELOGIN, LOGIN7, SQL_BATCH, ATTENTION, TRANSACTION, REPLY = 0x12, 0x10, 0x01, 0x06, 0x0E, 0x04
TDS74 = 0x74000004

DEFAULT_VERSION = ("Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) \n"
                   "\tSep  7 2018 01:37:51 \n\tCopyright (c) Microsoft Corporation\n"
                   "\tExpress Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)\n")


class Closed(Exception):
    pass


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return data


def read_message(sock):
    """One TDS message (all its packets): (type, payload)."""
    payload = b""
    while True:
        header = recv_exact(sock, 8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        payload += recv_exact(sock, length - 8)
        if status & 0x01:
            return ptype, payload


def send_message(sock, payload, ptype=REPLY):
    size = 4096 - 8
    packet_id = 1
    for start in range(0, max(len(payload), 1), size):
        part = payload[start:start + size]
        last = start + size >= len(payload)
        header = struct.pack(">BBHHBB", ptype, 0x01 if last else 0x00, len(part) + 8, 0, packet_id & 0xFF, 0)
        sock.sendall(header + part)
        packet_id += 1


def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(text)]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def done(status=0x0000, rows=0, cmd=0x00C1):
    return b"\xFD" + struct.pack("<HHQ", status, cmd, rows)


def error_token(number, message, severity=16, state=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(message) + b_varchar("STANDIN")
            + b_varchar("") + struct.pack("<i", 1))
    return b"\xAA" + struct.pack("<H", len(body)) + body


def envchange_database(name):
    body = b"\x01" + b_varchar(name) + b_varchar("master")
    return b"\xE3" + struct.pack("<H", len(body)) + body


def loginack():
    body = b"\x01" + struct.pack(">I", TDS74) + b_varchar("Microsoft SQL Server") + bytes([12, 0, 0x17, 0x88])
    return b"\xAD" + struct.pack("<H", len(body)) + body


def prelogin_reply():
    options = [(0x00, bytes([12, 0, 0x17, 0x88, 0, 0])),  # version 12.0.6024
               (0x01, b"\x02"),                           # encryption not supported
               (0x02, b"\x00"),
               (0x03, b""),
               (0x04, b"\x00")]
    table_size = len(options) * 5 + 1
    table, data = b"", b""
    for token, value in options:
        table += struct.pack(">BHH", token, table_size + len(data), len(value))
        data += value
    return table + b"\xFF" + data


def result_set(rows, more=False):
    columns = max((len(r) for r in rows), default=1)
    meta = b"\x81" + struct.pack("<H", columns)
    for _ in range(columns):
        # user type, flags (nullable), NVARCHAR(4000) with a collation, no name
        meta += struct.pack("<IH", 0, 0x0001) + b"\xE7" + struct.pack("<H", 8000) + bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
        meta += b_varchar("")
    body = meta
    for row in rows:
        body += b"\xD1"
        for i in range(columns):
            value = row[i] if i < len(row) else None
            if value is None:
                body += b"\xFF\xFF"
            else:
                data = str(value).encode("utf-16-le")
                body += struct.pack("<H", len(data)) + data
    return body + done(0x0011 if more else 0x0010, len(rows))


TRANSACTION_REQUESTS = {5: "begin", 7: "commit", 8: "rollback", 9: "save"}


def transaction_request(payload):
    """The request of a transaction manager message: ALL_HEADERS, then its
    type ("begin", "commit", "rollback", ...)."""
    skip = struct.unpack("<I", payload[:4])[0] if len(payload) >= 4 else 0
    if not 4 <= skip <= len(payload) - 2:
        skip = 0
    kind = struct.unpack("<H", payload[skip:skip + 2])[0] if len(payload) >= skip + 2 else -1
    return TRANSACTION_REQUESTS.get(kind, kind)


def unscramble(data):
    return bytes((((b ^ 0xA5) >> 4) | (((b ^ 0xA5) & 0x0F) << 4)) for b in data).decode("utf-16-le", "replace")


def parse_login(payload):
    tds_version = struct.unpack("<I", payload[4:8])[0]
    flags2 = payload[25]

    def text(pos, scrambled=False):
        offset, count = struct.unpack("<HH", payload[pos:pos + 4])
        raw = payload[offset:offset + count * 2]
        return unscramble(raw) if scrambled else raw.decode("utf-16-le", "replace")

    sspi_offset, sspi_length = struct.unpack("<HH", payload[78:82])
    if sspi_length == 0xFFFF and len(payload) >= 94:
        sspi_length = struct.unpack("<I", payload[90:94])[0]
    return {
        "tds_version": tds_version,
        "integrated": bool(flags2 & 0x80),
        "host": text(36), "user": text(40), "password": text(44, True),
        "app": text(48), "server": text(52), "database": text(68),
        "sspi": payload[sspi_offset:sspi_offset + sspi_length],
    }


def verify_kerberos(token):
    """The client principal named by the token, checked with the keytab
    ($KRB5_KTNAME); None when it does not verify."""
    try:
        import gssapi  # Debian python3-gssapi
        ctx = gssapi.SecurityContext(usage="accept", creds=gssapi.Credentials(usage="accept"))
        ctx.step(token)
        return str(ctx.initiator_name)
    except Exception as e:  # any failure of the check is a refused login
        print("tdsserver: kerberos check failed: %s" % e, file=sys.stderr, flush=True)
        return None


class Server:
    def __init__(self, port, config, record):
        self.port, self.config_path, self.record_path = port, config, record
        self.lock = threading.Lock()

    def attach(self, name):
        with self.lock:
            cfg = self.config()
            if name.lower() not in [d.lower() for d in cfg.get("databases", ["master"])]:
                cfg["databases"] = cfg.get("databases", ["master"]) + [name]
                # Readers open the file without the lock: replace it whole.
                with open(self.config_path + ".new", "w", encoding="utf-8") as f:
                    json.dump(cfg, f, ensure_ascii=False)
                os.replace(self.config_path + ".new", self.config_path)

    def config(self):
        try:
            with open(self.config_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def record(self, **event):
        event["time"] = time.time()
        with self.lock, open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event, ensure_ascii=False) + "\n")

    def serve(self, ready=None, port_file=None):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(16)
        self.port = listener.getsockname()[1]
        if port_file:
            with open(port_file, "w") as f:
                f.write(str(self.port))
        if ready:
            with open(ready, "w") as f:
                f.write(str(os.getpid()))
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        cfg = self.config()
        mode = cfg.get("mode", "normal")
        try:
            if mode == "silent":
                # Accepts and never answers: the client's login time-out decides.
                self.record(event="connect", mode=mode)
                while conn.recv(4096):
                    pass
                return
            ptype, _ = read_message(conn)
            if ptype != PRELOGIN:
                return
            if mode == "close-after-prelogin":
                self.record(event="connect", mode=mode)
                return
            send_message(conn, prelogin_reply())
            ptype, payload = read_message(conn)
            if ptype != LOGIN7:
                return
            if mode == "close-mid-login":
                self.record(event="connect", mode=mode)
                return
            if not self.login(conn, cfg, parse_login(payload)):
                return
            while True:
                ptype, payload = read_message(conn)
                cfg = self.config()
                if ptype == SQL_BATCH:
                    self.batch(conn, cfg, payload)
                elif ptype == ATTENTION:  # a client's cancel or statement time-out
                    self.record(event="attention")
                    send_message(conn, done(0x0020))
                else:  # transaction manager requests (recorded) and anything else: done
                    if ptype == TRANSACTION:
                        self.record(event="transaction", request=transaction_request(payload))
                    send_message(conn, done(0x0000, cmd=0))
        except (Closed, OSError):
            pass
        finally:
            conn.close()

    def login(self, conn, cfg, login):
        databases = cfg.get("databases", ["master"])
        database = login["database"] or "master"
        event = {"event": "login", "user": login["user"], "database": database,
                 "integrated": login["integrated"], "server": login["server"],
                 "tds_version": "%08x" % login["tds_version"]}
        failure = None
        if login["integrated"]:
            principal = None
            if not cfg.get("windows_logins", True):
                failure = (18452, "Login failed. The login is from an untrusted domain and cannot be used "
                                  "with Windows authentication.")
            elif cfg.get("verify_kerberos", True):
                principal = verify_kerberos(login["sspi"])
                if principal is None:
                    failure = (18452, "Login failed. The Kerberos token did not verify.")
            event["principal"] = principal
        else:
            logins = cfg.get("logins", {})
            if logins.get(login["user"]) != login["password"] or login["user"] not in logins:
                failure = (18456, "Login failed for user '%s'." % login["user"])
        if failure is None and database.lower() not in [d.lower() for d in databases]:
            failure = (4060, 'Cannot open database "%s" requested by the login. The login failed.' % database)
        event["ok"] = failure is None
        self.record(**event)
        if failure:
            send_message(conn, error_token(failure[0], failure[1], severity=14) + done(0x0002, cmd=0))
            return False
        send_message(conn, envchange_database(database) + loginack() + done(0x0000, cmd=0))
        return True

    def batch(self, conn, cfg, payload, ):
        # TDS 7.2 and later put ALL_HEADERS in front of the text.
        skip = struct.unpack("<I", payload[:4])[0] if len(payload) >= 4 else 0
        if not 4 <= skip <= len(payload) or skip > 1024:
            skip = 0
        sql = payload[skip:].decode("utf-16-le", "replace")
        self.record(event="batch", sql=sql)
        if cfg.get("silent_batches"):
            return  # the client's statement time-out decides (it sends ATTENTION)
        key = " ".join(sql.split()).lower()
        for part, message in cfg.get("errors", {}).items():
            if part.lower() in key:
                send_message(conn, error_token(102, message) + done(0x0002))
                return
        answers = {k.lower(): v for k, v in cfg.get("answers", {}).items()}
        for part, message in cfg.get("errors_after_count", {}).items():
            if part.lower() in key:
                # As a procedure that changes a row (or a query that returns
                # its rows) and then fails: a first result with its row
                # count, then the error in the next.
                first = result_set(answers[key], more=True) if key in answers else done(0x0011, 1)
                send_message(conn, first + error_token(5120, message) + done(0x0002))
                return
        attach = re.match(r"exec sp_attach_db '((?:[^']|'')+)'", key)
        if cfg.get("attach") and attach:
            self.attach(attach.group(1).replace("''", "'"))  # lower case, as the key
        if key in answers:
            send_message(conn, result_set(answers[key]))
        elif key == "select @@version":
            send_message(conn, result_set([[cfg.get("version", DEFAULT_VERSION)]]))
        else:
            send_message(conn, done(0x0010, 0, cmd=0))


def watch_lifeline(fd):
    """Ends the process when the pipe `fd` reads end of file (or fails):
    every write end is closed, so whoever started the server is gone."""
    def watch():
        try:
            while os.read(fd, 64):
                pass  # nothing is ever written; read on until the end
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=watch, name="lifeline", daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--config", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--ready")
    ap.add_argument("--port-file", help="written with the port listened on (useful with --port 0)")
    ap.add_argument("--lifeline", type=int, help="read end of a pipe: the server ends when it closes")
    args = ap.parse_args()
    if args.lifeline is not None:
        watch_lifeline(args.lifeline)
    Server(args.port, args.config, args.record).serve(args.ready, args.port_file)


if __name__ == "__main__":
    main()
