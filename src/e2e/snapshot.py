"""The state of a Wine prefix as a whole, for tests that check everything a
run changed on the PC and nothing else.

  before = snapshot.take(session)              # registry + files of C: (and mapped drives)
  ... run the program ...
  after = snapshot.take(session)
  changes = snapshot.diff(before, after)
  snapshot.write_report(path, changes, allowed, title="setup run")
  assert not snapshot.unmatched(changes, allowed)

The registry is read with Wine's own `reg export` of HKEY_LOCAL_MACHINE and
HKEY_USERS (a UTF-16 .reg file each: Hangul survives, unlike `reg query`),
so no wineserver has to end first. HKLM holds the 32-bit view under
`Software\\Wow6432Node` and the classes under `Software\\Classes`; the
interactive user's hive (`HKEY_USERS\\S-1-5-21-…`) is named `HKCU`. Files are
walked on the Unix side: every folder, every file with its size and a digest
of its content (files above HASH_LIMIT bytes: size and modification time).

A change reads as `<op> <what> <path>`:
  op   + added, - removed, ~ changed
  what key, value, file, folder
  path HKLM\\Software\\Wow6432Node\\CorvaltPOS (a key), <key>\\<name> (a value,
       `@` for the default), C:\\windows\\Fonts\\x.ttc (a file or folder).

`Allowed(pattern, why, ops)` names changes that may happen: `pattern` is
matched, without regard to case, against `<what> <path>`; `*` stands for
any text (also across `\\`), `?` for one character, nothing else is special.
"""

import hashlib
import os
import re
import stat
from dataclasses import dataclass, field
from pathlib import Path

import harness

# Files larger than this are compared by size and modification time only
# (Wine's own DLLs; nothing a setup run writes comes near it).
HASH_LIMIT = 4 * 1024 * 1024
REGISTRY_ROOTS = ("HKEY_LOCAL_MACHINE", "HKEY_USERS")
SHORT_ROOTS = {"HKEY_LOCAL_MACHINE": "HKLM", "HKEY_USERS": "HKU",
               "HKEY_CURRENT_USER": "HKCU", "HKEY_CLASSES_ROOT": "HKCR"}
# Long value data is shown shortened in reports (compared in full).
SHOW_LIMIT = 160


@dataclass
class Snapshot:
    label: str
    keys: dict = field(default_factory=dict)    # key path -> {value name: data text}
    files: dict = field(default_factory=dict)   # "C:\\x\\y" -> ("file", size, digest) | ("folder",) | ("link", target)


@dataclass(frozen=True)
class Change:
    op: str      # "+", "-", "~"
    what: str    # "key", "value", "file", "folder"
    path: str
    old: str = ""
    new: str = ""

    @property
    def subject(self):
        return "%s %s" % (self.what, self.path)

    def text(self):
        line = "%s %s" % (self.op, self.subject)
        if self.what == "value":
            if self.op == "+":
                line += " = " + _shown(self.new)
            elif self.op == "-":
                line += " (was " + _shown(self.old) + ")"
            else:
                line += ": " + _shown(self.old) + " -> " + _shown(self.new)
        elif self.op == "~" and self.what in ("file", "folder"):
            line += " (" + self.old + " -> " + self.new + ")"
        return line


@dataclass(frozen=True)
class Allowed:
    pattern: str
    why: str
    ops: str = "+-~"

    def matches(self, change):
        return change.op in self.ops and _glob(self.pattern).fullmatch(change.subject) is not None


_GLOBS = {}


def _glob(pattern):
    rx = _GLOBS.get(pattern)
    if rx is None:
        parts = []
        for ch in pattern:
            parts.append(".*" if ch == "*" else "." if ch == "?" else re.escape(ch))
        rx = _GLOBS[pattern] = re.compile("".join(parts), re.IGNORECASE | re.DOTALL)
    return rx


def _shown(data):
    return data if len(data) <= SHOW_LIMIT else data[:SHOW_LIMIT] + "… (%d characters)" % len(data)


# ------------------------------------------------------------ registry

def parse_reg(text):
    """{key path: {value name: data}} from the text of a .reg file (version
    5). Value names are unescaped ('@' is the default value); data is kept
    as the file writes it, with REG_SZ-like hex forms made readable."""
    keys = {}
    current = None
    pending = ""
    for raw in text.splitlines():
        line = pending + raw.lstrip() if pending else raw
        pending = ""
        if current is not None and not line.startswith("[") and line.endswith("\\"):
            pending = line[:-1]  # hex data goes on after the break, indented
            continue
        stripped = line.strip()
        if not stripped or stripped.startswith(";") or stripped.startswith("Windows Registry Editor"):
            continue
        if stripped.startswith("[") and stripped.endswith("]"):
            current = _short_key(stripped[1:-1])
            keys.setdefault(current, {})
            continue
        if current is None:
            continue
        name, data = _split_value(stripped)
        if name is not None:
            keys[current][name] = _readable(data)
    return keys


def _short_key(path):
    root, _, rest = path.partition("\\")
    root = SHORT_ROOTS.get(root.upper(), root)
    return root + ("\\" + rest if rest else "")


def _split_value(line):
    """('name', 'data') from '"name"=data' or '@=data'; (None, None) if not a value line."""
    if line.startswith("@="):
        return "@", line[2:]
    if not line.startswith('"'):
        return None, None
    out, i = [], 1
    while i < len(line):
        ch = line[i]
        if ch == "\\" and i + 1 < len(line):
            out.append(line[i + 1])
            i += 2
            continue
        if ch == '"':
            break
        out.append(ch)
        i += 1
    rest = line[i + 1:]
    if not rest.startswith("="):
        return None, None
    return "".join(out), rest[1:]


def _readable(data):
    """hex(2) (REG_EXPAND_SZ), hex(7) (REG_MULTI_SZ) and hex(1) shown as
    text; everything else as written."""
    if len(data) >= 2 and data[0] == '"' and data[-1] == '"':
        return '"%s"' % re.sub(r"\\(.)", r"\1", data[1:-1])
    m = re.fullmatch(r"hex\(([127])\):(.*)", data.replace(" ", ""))
    if not m:
        return data
    try:
        raw = bytes(int(x, 16) for x in m.group(2).split(",") if x)
        text = raw.decode("utf-16-le")
    except ValueError:
        return data
    kind = {"1": "sz", "2": "expand", "7": "multi"}[m.group(1)]
    if kind == "multi":
        parts = [p for p in text.rstrip("\0").split("\0")]
        return "multi:" + repr(parts)
    return '%s:"%s"' % (kind, text.rstrip("\0"))


def _registry(session):
    keys = {}
    out = session.tmp / "snapshot-export.reg"
    for root in REGISTRY_ROOTS:
        # Like any wine64 start, reg.exe now and then ends at once with
        # code 1 and no output before it ran: such an export is tried again.
        for attempt in range(3):
            rc, _ = session.reg("export", root, harness.windows_path(out), "/y", check=attempt == 2)
            if rc == 0:
                break
        try:
            text = out.read_bytes().decode("utf-16")
        finally:
            out.unlink()
        keys.update(parse_reg(text))
    # The interactive user's hive reads as HKCU.
    users = [k for k in keys if re.fullmatch(r"HKU\\S-1-5-21-[\d-]+", k)]
    if len(users) == 1:
        prefix = users[0]
        keys = {("HKCU" + k[len(prefix):]) if (k == prefix or k.startswith(prefix + "\\")) else k: v
                for k, v in keys.items()}
    return keys


# --------------------------------------------------------------- files

def mapped_drives(session):
    """{'C:': Path, 'D:': Path, ...}: the prefix's drive letters, without
    those that point outside the session's temporary folder (Z: is /)."""
    drives = {}
    dosdevices = session.prefix / "dosdevices"
    tmp = Path(session.tmp).resolve()
    for entry in sorted(dosdevices.iterdir()):
        name = entry.name.lower()
        if len(name) != 2 or name[1] != ":" or not entry.is_symlink():
            continue
        target = entry.resolve()
        if target == tmp or tmp in target.parents:
            drives[name.upper()] = target
    return drives


def _digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()[:16]


def _files(drives):
    files = {}
    for letter, root in drives.items():
        root = Path(root)
        for folder, dirs, names in os.walk(root):
            rel = os.path.relpath(folder, root)
            base = letter + ("\\" + rel.replace("/", "\\") if rel != "." else "")
            for d in dirs:
                p = os.path.join(folder, d)
                files[base + "\\" + d] = ("link", os.readlink(p)) if os.path.islink(p) else ("folder",)
            for n in names:
                p = os.path.join(folder, n)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if stat.S_ISLNK(st.st_mode):
                    files[base + "\\" + n] = ("link", os.readlink(p))
                elif st.st_size > HASH_LIMIT:
                    files[base + "\\" + n] = ("file", st.st_size, "mtime %d" % st.st_mtime_ns)
                else:
                    try:
                        files[base + "\\" + n] = ("file", st.st_size, _digest(p))
                    except OSError:
                        files[base + "\\" + n] = ("file", st.st_size, "unreadable")
    return files


# ---------------------------------------------------------------- API

def take(session, label="", drives=None):
    """The prefix's registry and the files of `drives` ({'C:': Path}; by
    default every drive letter inside the session's folder)."""
    with session.step("snapshot " + label):
        return Snapshot(label, _registry(session), _files(drives or mapped_drives(session)))


def diff(before, after):
    """Every change from `before` to `after`, sorted by path."""
    changes = []
    for key in before.keys.keys() - after.keys.keys():
        changes.append(Change("-", "key", key))
        changes += [Change("-", "value", key + "\\" + n, old=d) for n, d in before.keys[key].items()]
    for key in after.keys.keys() - before.keys.keys():
        changes.append(Change("+", "key", key))
        changes += [Change("+", "value", key + "\\" + n, new=d) for n, d in after.keys[key].items()]
    for key in before.keys.keys() & after.keys.keys():
        old, new = before.keys[key], after.keys[key]
        for n in old.keys() - new.keys():
            changes.append(Change("-", "value", key + "\\" + n, old=old[n]))
        for n in new.keys() - old.keys():
            changes.append(Change("+", "value", key + "\\" + n, new=new[n]))
        for n in old.keys() & new.keys():
            if old[n] != new[n]:
                changes.append(Change("~", "value", key + "\\" + n, old=old[n], new=new[n]))
    for path in before.files.keys() | after.files.keys():
        a, b = before.files.get(path), after.files.get(path)
        if a == b:
            continue
        if a is None:
            changes.append(Change("+", b[0] if b[0] != "link" else "file", path))
        elif b is None:
            changes.append(Change("-", a[0] if a[0] != "link" else "file", path))
        else:
            changes.append(Change("~", b[0] if b[0] != "link" else "file", path,
                                  old=_describe(a), new=_describe(b)))
    changes.sort(key=lambda c: (c.path.lower(), "key folder file value".split().index(c.what), c.op))
    return changes


def _describe(entry):
    if entry[0] == "file":
        return "%d bytes, %s" % (entry[1], entry[2])
    if entry[0] == "link":
        return "link to " + entry[1]
    return entry[0]


def unmatched(changes, allowed):
    """The changes no entry of `allowed` names."""
    return [c for c in changes if not any(a.matches(c) for a in allowed)]


def unused(changes, allowed):
    """The entries of `allowed` that no change matched (a check that the
    run did what was expected, where an entry must happen)."""
    return [a for a in allowed if not any(a.matches(c) for c in changes)]


def report(changes, allowed=(), title=""):
    """A readable text: each change on its line with the reason that allows
    it (or `NOT ALLOWED`), then the allowed patterns that matched nothing."""
    lines = []
    if title:
        lines += [title, "=" * len(title), ""]
    bad = unmatched(changes, allowed) if allowed else []
    lines.append("%d changes%s" % (len(changes), ", %d not allowed" % len(bad) if allowed else ""))
    lines.append("")
    for c in changes:
        line = c.text()
        if allowed:
            why = next((a.why for a in allowed if a.matches(c)), None)
            line += "    [%s]" % why if why else "    [NOT ALLOWED]"
        lines.append(line)
    quiet = unused(changes, allowed) if allowed else []
    if quiet:
        lines += ["", "allowed, not seen:"] + ["  %s  [%s]" % (a.pattern, a.why) for a in quiet]
    return "\n".join(lines) + "\n"


def write_report(path, changes, allowed=(), title=""):
    """Writes report() to `path` (UTF-8) and returns the path."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(report(changes, allowed, title), encoding="utf-8")
    return path
