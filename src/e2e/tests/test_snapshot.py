"""The snapshot diff that the typical run's checks rest on, without Wine:
.reg text as Wine's `reg export` writes it, the diff of two snapshots, the
allowed patterns."""

import unittest

import snapshot
from snapshot import Allowed, Change, Snapshot

REG = "\r\n".join([
    "Windows Registry Editor Version 5.00", "",
    r"[HKEY_LOCAL_MACHINE\Software\Wow6432Node\CorvaltPOS\CorvaltSauna]",
    r'"SaunaPath"="D:\\CorvaltPOS\\Sauna\\"',
    r'"Quote \"and\" slash\\"=dword:00000001',
    '@="default"',
    r'"Expand"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,\
  74,00,25,00,00,00',
    r'"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00',
    r'"Binary"=hex:01,02,\
  03', "",
    r"[HKEY_USERS\S-1-5-21-0-0-0-1000\Software\Wine]", "",
    r"[HKEY_USERS\.Default\Control Panel\Desktop]",
    '"FontSmoothing"="2"', ""])


class ParseTest(unittest.TestCase):

    def test_values_as_written_and_readable(self):
        keys = snapshot.parse_reg(REG)
        values = keys[r"HKLM\Software\Wow6432Node\CorvaltPOS\CorvaltSauna"]
        cases = [("SaunaPath", '"D:\\CorvaltPOS\\Sauna\\"'),
                 ('Quote "and" slash\\', "dword:00000001"),
                 ("@", '"default"'),
                 ("Expand", 'expand:"%SystemRoot%"'),
                 ("Multi", "multi:['a', 'b']"),
                 ("Binary", "hex:01,02,03")]
        for name, data in cases:
            with self.subTest(name=name):
                self.assertEqual(values.get(name), data)
        self.assertEqual(len(values), len(cases))
        self.assertIn(r"HKU\S-1-5-21-0-0-0-1000\Software\Wine", keys)
        self.assertEqual(keys[r"HKU\.Default\Control Panel\Desktop"], {"FontSmoothing": '"2"'})


class DiffTest(unittest.TestCase):

    def test_every_kind_of_change(self):
        before = Snapshot("a", {r"HKLM\A": {"v": '"1"', "gone": "dword:00000001"}, r"HKLM\Old": {"x": '"y"'}},
                          {r"C:\f": ("file", 1, "aa"), r"C:\d": ("folder",), r"C:\same": ("file", 2, "bb")})
        after = Snapshot("b", {r"HKLM\A": {"v": '"2"', "new": '"n"'}, r"HKLM\New": {}},
                         {r"C:\f": ("file", 1, "ab"), r"C:\e": ("folder",), r"C:\same": ("file", 2, "bb")})
        got = [c.text() for c in snapshot.diff(before, after)]
        self.assertEqual(got, [
            r"- folder C:\d",
            r"+ folder C:\e",
            r"~ file C:\f (1 bytes, aa -> 1 bytes, ab)",
            r"- value HKLM\A\gone (was dword:00000001)",
            r"+ value HKLM\A\new = " + '"n"',
            r'~ value HKLM\A\v: "1" -> "2"',
            r"+ key HKLM\New",
            r"- key HKLM\Old",
            r'- value HKLM\Old\x (was "y")',
        ])

    def test_no_change(self):
        one = Snapshot("a", {r"HKLM\A": {"v": '"1"'}}, {r"C:\f": ("file", 1, "aa")})
        self.assertEqual(snapshot.diff(one, one), [])


class AllowedTest(unittest.TestCase):

    def test_patterns(self):
        add_file = Change("+", "file", r"D:\CorvaltPOS\Sauna\Data\a.mdf")
        cases = [
            (Allowed(r"* D:\CorvaltPOS\Sauna\*", "folder"), add_file, True),
            (Allowed(r"file d:\corvaltpos\sauna\data\A.MDF", "case"), add_file, True),
            (Allowed(r"file D:\CorvaltPOS\Sauna\*", "removed only", "-"), add_file, False),
            (Allowed(r"folder D:\CorvaltPOS\Sauna\*", "another kind"), add_file, False),
            (Allowed(r"file D:\CorvaltPOS\Sauna", "no prefix match"), add_file, False),
            (Allowed(r"file D:\CorvaltPOS\Sauna\Data\?.mdf", "one character"), add_file, True),
            (Allowed(r"file D:\CorvaltPOS\Sauna\Data\[a].mdf", "brackets are plain"), add_file, False),
            (Allowed(r"file D:\CorvaltPOS\Sauna\Data\[a].mdf", "brackets are plain"),
             Change("+", "file", r"D:\CorvaltPOS\Sauna\Data\[a].mdf"), True),
        ]
        for allowed, change, matches in cases:
            with self.subTest(allowed.why):
                self.assertEqual(allowed.matches(change), matches)

    def test_unmatched_unused_and_report(self):
        changes = [Change("+", "file", r"C:\ok"), Change("+", "key", r"HKLM\Stray")]
        allowed = [Allowed(r"file C:\ok", "product"), Allowed(r"key HKLM\Never", "never")]
        self.assertEqual(snapshot.unmatched(changes, allowed), [changes[1]])
        self.assertEqual(snapshot.unused(changes, allowed), [allowed[1]])
        report = snapshot.report(changes, allowed, "t")
        self.assertIn("+ file C:\\ok    [product]", report)
        self.assertIn("+ key HKLM\\Stray    [NOT ALLOWED]", report)
        self.assertIn("2 changes, 1 not allowed", report)
        self.assertIn("key HKLM\\Never  [never]", report)


if __name__ == "__main__":
    unittest.main()
