"""A throw-away MIT Kerberos realm on loopback, so that FreeTDS (under Wine,
or on Linux) can make a Windows-authentication login to the stand-in SQL
Server: a KDC on a free port, the user principal with a ticket cache, and
service principals MSSQLSvc/<name>:<port> in a keytab the stand-in checks
tokens with. Everything lives in one directory; the KDC is our child and is
stopped by its pid.

Needs Debian krb5-kdc, krb5-admin-server (kadmin.local) and krb5-user (kinit).
"""

import os
import signal
import socket
import subprocess
import time
from pathlib import Path

REALM = "CORVALT.TEST"
KDC = "/usr/sbin/krb5kdc"
KDB5_UTIL = "/usr/sbin/kdb5_util"
KADMIN_LOCAL = "/usr/sbin/kadmin.local"
KINIT = "/usr/bin/kinit"


class KerberosError(Exception):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def available():
    return all(os.access(p, os.X_OK) for p in (KDC, KDB5_UTIL, KADMIN_LOCAL, KINIT))


class Realm:
    def __init__(self, directory, user, service_names, port, tag_env=None):
        """`service_names`: the host names clients connect by (each gets
        MSSQLSvc/<name>:<port>); `user`: the client principal's name (the
        Unix user the Windows program runs as)."""
        self.dir = Path(directory)
        self.user = user
        self.service_names = list(dict.fromkeys(service_names))
        self.service_port = port
        self.tag_env = tag_env or {}
        self.kdc_port = None
        self._kdc = None

    @property
    def env(self):
        """What a Kerberos client (FreeTDS) and the stand-in need."""
        return {
            "KRB5_CONFIG": str(self.dir / "krb5.conf"),
            "KRB5CCNAME": "FILE:" + str(self.dir / "ccache"),
            "KRB5_KTNAME": "FILE:" + str(self.dir / "service.keytab"),
        }

    def _run(self, args, stdin=None):
        env = dict(os.environ, KRB5_CONFIG=str(self.dir / "krb5.conf"),
                   KRB5_KDC_PROFILE=str(self.dir / "kdc.conf"), **self.tag_env)
        proc = subprocess.run(args, input=stdin, env=env, capture_output=True, text=True, timeout=60)
        if proc.returncode != 0:
            raise KerberosError("%s failed: %s %s" % (" ".join(args), proc.stdout, proc.stderr))
        return proc.stdout

    def start(self):
        self.dir.mkdir(parents=True, exist_ok=True)
        self.kdc_port = _free_port()
        d = self.dir
        (d / "krb5.conf").write_text(
            "[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
            " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n\n"
            "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (REALM, REALM, self.kdc_port))
        (d / "kdc.conf").write_text(
            "[kdcdefaults]\n kdc_ports = %d\n kdc_tcp_ports = %d\n\n"
            "[realms]\n %s = {\n  database_name = %s\n  key_stash_file = %s\n  acl_file = %s\n"
            "  max_life = 10h 0m 0s\n }\n\n[logging]\n kdc = FILE:%s\n"
            % (self.kdc_port, self.kdc_port, REALM, d / "principal", d / "stash", d / "kadm5.acl",
               d / "kdc.log"))
        (d / "kadm5.acl").write_text("")
        self._run([KDB5_UTIL, "-r", REALM, "-P", "corvalt-master", "create", "-s"])
        password = "corvalt-user"
        queries = ["addprinc -pw %s %s" % (password, self.user)]
        services = []
        for name in self.service_names:
            principal = "MSSQLSvc/%s:%d" % (name, self.service_port)
            services.append(principal)
            queries.append("addprinc -randkey %s" % principal)
        queries.append("ktadd -k %s %s" % (d / "service.keytab", " ".join(services)))
        for q in queries:
            self._run([KADMIN_LOCAL, "-r", REALM, "-q", q])
        self._kdc = subprocess.Popen(
            [KDC, "-n", "-r", REALM],
            env=dict(os.environ, KRB5_CONFIG=str(d / "krb5.conf"), KRB5_KDC_PROFILE=str(d / "kdc.conf"),
                     **self.tag_env),
            stdout=subprocess.DEVNULL, stderr=open(d / "kdc.stderr", "wb"), start_new_session=True)
        deadline = time.monotonic() + 15
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.kdc_port), timeout=0.5):
                    break
            except OSError:
                if self._kdc.poll() is not None or time.monotonic() > deadline:
                    raise KerberosError("the KDC did not start: %s"
                                        % (d / "kdc.stderr").read_text(errors="replace"))
                time.sleep(0.05)
        env = dict(os.environ, **self.env, **self.tag_env)
        proc = subprocess.run([KINIT, self.user], input=password + "\n", env=env, capture_output=True,
                              text=True, timeout=30)
        if proc.returncode != 0:
            raise KerberosError("kinit failed: %s %s" % (proc.stdout, proc.stderr))
        return self

    def stop(self):
        if self._kdc is not None and self._kdc.poll() is None:
            self._kdc.send_signal(signal.SIGTERM)
            try:
                self._kdc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._kdc.kill()
                self._kdc.wait(timeout=5)
        self._kdc = None
