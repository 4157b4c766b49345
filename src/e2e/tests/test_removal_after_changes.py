"""The quiet removal (the uninstall entry's QuietUninstallString, started as
deployment tools start it) after changes a user can make to the installed
product's folder:

- the folder renamed away and a link to another program's folder put in
  its place: refused with 1603, nothing of either folder touched;
- a control dropped into the folder and the product's own control replaced
  by other content: neither is loaded (the control's class key, which its
  DllUnregisterServer deletes, stays), the dropped one stays, exit 0;
- files the owner saved later, in the folder and in a subfolder: they stay,
  the product's files go, exit 0."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

import setupwindow as sw
import test_silent_removal as silent
from e2ecase import CONTROL_CLASS_KEY, WineTestCase
from harness import PRODUCT_CONTROL

EXIT_DONE, EXIT_FAILED = 0, 1603


class RemovalAfterChangesTest(WineTestCase):

    # The install from an answer file and the quiet removal of the silent tests.
    install_from_notepad_file = silent.SilentRemovalTest.install_from_notepad_file
    remove_quietly = silent.SilentRemovalTest.remove_quietly

    def setUp(self):
        super().setUp()
        drive = self.session.drive_c()
        self.target = drive / silent.FOLDER
        self.track_installation(silent.FOLDER, sw.setup_exe())
        self.work = Path(tempfile.mkdtemp(dir=self.session.tmp))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        netsh_calls = self.record_netsh() / "netsh.calls.jsonl"
        self.addCleanup(lambda: netsh_calls.exists() and netsh_calls.unlink())
        self.env = {"WINEDLLOVERRIDES": self.session.env(None)["WINEDLLOVERRIDES"] + ";netsh.exe=n"}

    def control_registered(self):
        return self.session.reg("query", CONTROL_CLASS_KEY, view=64, check=False)[0] == 0

    def test_the_folder_swapped_for_a_link_to_another_programs_folder_is_refused(self):
        self.install_from_notepad_file()
        drive = self.session.drive_c()
        other = drive / "OtherApp"
        other.mkdir()
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        (other / "other.exe").write_bytes(b"MZ another program")
        shutil.copyfile(self.target / PRODUCT_CONTROL, other / "other.ocx")
        moved = drive / (silent.FOLDER + ".old")
        self.target.rename(moved)
        self.addCleanup(shutil.rmtree, moved, ignore_errors=True)
        os.symlink(other, self.target, target_is_directory=True)
        self.addCleanup(lambda: self.target.is_symlink() and self.target.unlink())

        _, code, windows = self.remove_quietly("removal-swapped")

        self.assertEqual(code, EXIT_FAILED)
        self.assertEqual(windows, [])
        self.assertEqual(sorted(p.name for p in other.iterdir()), ["other.exe", "other.ocx"])
        self.assertTrue(self.target.is_symlink(), "the link was removed")
        for name in ("CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", PRODUCT_CONTROL):
            self.assertTrue((moved / name).is_file(), name)
        self.assertTrue(self.control_registered(), "a control was loaded to unregister it")

    def test_a_dropped_control_and_a_replaced_one_are_never_loaded(self):
        self.install_from_notepad_file()
        self.assertTrue(self.control_registered())
        control = self.target / PRODUCT_CONTROL
        dropped = self.target / "Dropped.ocx"
        shutil.copyfile(control, dropped)
        with open(control, "ab") as f:
            f.write(b"\0 changed after the installation")

        _, code, windows = self.remove_quietly("removal-controls")

        self.assertEqual(code, EXIT_DONE)
        self.assertEqual(windows, [])
        self.assertTrue(self.control_registered(), "a control was loaded to unregister it")
        self.assertTrue(dropped.is_file())
        # The product's control goes whatever its content: it is the product's file.
        self.assertFalse(control.exists())
        self.assertFalse((self.target / "CorvaltSauna.exe").exists())

    def test_files_the_owner_saved_later_stay_and_the_products_go(self):
        self.install_from_notepad_file()
        ledger = self.target / "장부 2025.xlsx"
        ledger.write_bytes(b"ledger")
        subfolder = next(p for p in self.target.iterdir() if p.is_dir() and p.name.lower() == "dll")
        backup = subfolder / "backup 2025.bak"
        backup.write_bytes(b"backup")

        _, code, windows = self.remove_quietly("removal-saved-later")

        self.assertEqual(code, EXIT_DONE)
        self.assertEqual(windows, [])
        self.assertEqual(ledger.read_bytes(), b"ledger")
        self.assertEqual(backup.read_bytes(), b"backup")
        for name in ("CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", PRODUCT_CONTROL):
            self.assertFalse((self.target / name).exists(), name)


if __name__ == "__main__":
    unittest.main()
