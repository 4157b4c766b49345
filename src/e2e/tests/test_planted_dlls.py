"""DLLs planted beside the setup program. Windows looks for a DLL that is
not a KnownDLL in the program's own folder first; the setup runs elevated
from a download folder, so a file named like one of Windows' DLLs there would
run as administrator. The setup must take every such DLL from the system
folder. Wine prefers its builtin DLLs, so the test names the planted ones in
WINEDLLOVERRIDES ("n,b": a native DLL of that name first, the program's
folder first), which gives Windows' order."""

import shutil
import unittest

import setupwindow as sw
from e2ecase import WineTestCase, exe_from_env
from harness import normalise_breaks, windows_path
from test_setup_run import DONE_TEXT, LICENCE_CLASS, LICENCE_PHRASES, LICENCE_TITLE

# DLLs the setup uses that are not KnownDLLs on every supported Windows.
# (imm32 is left out: Wine's own user32 loads it by name while the process
# starts, before the program's first instruction; on Windows 7 and later it
# is a KnownDLL.)
PLANTED = ("version", "wininet", "odbc32", "riched20", "comctl32", "ws2_32")
# Wine's builtin user32 imports version.dll, so Wine itself maps the planted
# one while the process starts (Windows' user32 imports no version.dll);
# the program's own calls must still reach the system folder's copy.
TAKEN_BY_WINE_AT_START = {"version.dll.loaded"}
# What the program uses on the way through this test, each of which must
# come from the system folder.
USED = ("version", "wininet", "riched20", "comctl32")


class PlantedDllTest(WineTestCase):

    def test_dlls_beside_the_program_are_never_loaded(self):
        folder = self.session.tmp / "planted"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        setup = folder / "SaunaSetup.exe"
        shutil.copyfile(sw.setup_exe(), setup)
        planted = exe_from_env("E2E_PLANTED_DLL")
        for name in PLANTED:
            shutil.copyfile(planted, folder / ("%s.dll" % name))
        overrides = "mscoree,mshtml=;winemenubuilder.exe=d;%s=n,b" % ",".join(PLANTED)

        self.track_installation("PlantedRun", sw.setup_exe())
        self.program = self.start(setup, env={"WINEDLLOVERRIDES": overrides, "WINEDEBUG": "+loaddll"})
        hwnd, _ = self.wait_main_window(self.program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.set_folder("C:\\PlantedRun")

        # The engine's licence: downloaded through WinINet, shown in a RichEdit.
        window.tick(sw.ENGINE)
        window.select_engine(sw.ENGINE_2014)
        window.wait_for({"boxes": {sw.ENGINE: 1, sw.DATABASE: 1}, "setup enabled": True})
        window.press(sw.SETUP_BUTTON)
        licence, _ = self.session.wait_window(title=LICENCE_TITLE, timeout=self.wait_timeout)
        self.assertEqual(self.session.windows(hwnd=licence)[0]["class"], LICENCE_CLASS)
        rich = [c for c in self.session.dump(hwnd=licence) if c["class"] == "RichEdit20W"]
        self.assertEqual(len(rich), 1, "licence dialog without its RichEdit")
        text = normalise_breaks(rich[0]["text"])
        for phrase in LICENCE_PHRASES:
            self.assertIn(phrase, text, "licence not downloaded and shown")
        self.session.driver("press", "--hwnd", licence, "--button", "동의 안 함", "--timeout", 5)
        self.assertTrue(self.session.gone(hwnd=licence), "licence dialog stays open")
        # Without the engine (and the database files that go with it) the
        # run has nothing left to install and ends.
        box = self.wait_msgbox(self.program)
        self.assertEqual(normalise_breaks(box["text"]), DONE_TEXT)
        self.press_and_watch(self.program, box["pid"], box["hwnd"], "--id", 1)

        loaded = sorted(p.name for p in folder.glob("*.loaded") if p.name not in TAKEN_BY_WINE_AT_START)
        self.assertEqual(loaded, [], "the setup loaded DLLs from its own folder: %s" % loaded)
        # Wine's record of every DLL mapped: the system folder's copy of each
        # used DLL. A load by bare name would have found the planted module
        # of that name already in the process (version.dll) or mapped the
        # planted file, never the system folder's.
        log = self.program.log_path.read_text(errors="replace").lower()
        for name in USED:
            self.assertIn('loaded l"c:\\\\windows\\\\system32\\\\%s.dll"' % name, log,
                          "%s.dll not loaded from the system folder" % name)

    def test_planted_dll_records_its_load(self):
        # The check above is only as good as the planted DLL's record: a
        # program that loads it, with the same overrides, must leave one.
        folder = self.session.tmp / "planted-check"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        dll = folder / "riched20.dll"
        shutil.copyfile(exe_from_env("E2E_PLANTED_DLL"), dll)
        rundll = self.session.drive_c() / "windows" / "system32" / "rundll32.exe"
        program = self.start(rundll, [windows_path(dll) + ",NoSuchEntry"],
                             env={"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;riched20=n,b"})
        program.wait_exit(30)
        record = folder / "riched20.dll.loaded"
        self.assertTrue(record.exists(), "the planted DLL left no record of its load")
        self.assertIn("rundll32", record.read_bytes().decode("utf-16-le").lower())


if __name__ == "__main__":
    unittest.main()
