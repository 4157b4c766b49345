"""A close of the setup window during a download: the transfer ends at once,
and the program with it, however slowly the server sends.

The update server here is a small one of the test's own in front of the
session's served folder: it answers as nginx does (Content-Length,
Last-Modified, HEAD) but sends the body of the product's file list a byte
every 0.1 s, so that its GET, the first of the program step, would take
47 s. The window is closed once that GET has run for a second: with 취소, and
with the close box."""

import http.server
import socketserver
import threading
import time
import unittest

import setupwindow as sw
from e2ecase import MSGBOX_CLASS, WineTestCase
from harness import UPDATE_SERVER_VARIABLE

SLOW_PATH = "/FTP/Update/Sauna/Setup/COrvaltSetup.ini"
SLOW_NAME = "COrvaltSetup.ini"
CANCEL_CAPTION = "취소"
DOWNLOAD_FAILED = "파일(COrvaltSetup.ini)을 다운로드 하지 못해"
# From the press (the driver's return) to the program's end; the GET alone
# would take 47 s.
EXIT_LIMIT = 5.0


class SlowListServer:
    """Serves `root` on a free port of 127.0.0.1; the body of SLOW_PATH goes
    out a byte every 0.1 s. Records each GET of it: [start, bytes sent,
    "sending" | "closed" | "whole", end] (time.monotonic())."""

    def __init__(self, root):
        self.gets = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def log_message(self, *args):
                pass

            def copyfile(self, source, outputfile):
                if self.path.split("?", 1)[0] != SLOW_PATH:
                    return super().copyfile(source, outputfile)
                record = [time.monotonic(), 0, "sending", None]
                with server.lock:
                    server.gets.append(record)
                state = "whole"
                try:
                    for byte in source.read():
                        outputfile.write(bytes([byte]))
                        outputfile.flush()
                        with server.lock:
                            record[1] += 1
                        time.sleep(0.1)
                except OSError:
                    state = "closed"
                with server.lock:
                    record[2] = state
                    record[3] = time.monotonic()

        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def slow_gets(self):
        with self.lock:
            return [list(r) for r in self.gets]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


class DownloadCloseTest(WineTestCase):

    def test_cancel_during_a_download_ends_the_program(self):
        self.close_during_the_list("취소")

    def test_close_box_during_a_download_ends_the_program(self):
        self.close_during_the_list("close box")

    def close_during_the_list(self, way):
        self.track_installation("Shop", sw.setup_exe())
        server = SlowListServer(self.session.server_root)
        self.addCleanup(server.stop)
        started = time.time()
        program = self.start(sw.setup_exe(), env={UPDATE_SERVER_VARIABLE: server.host})
        hwnd, pid = self.wait_main_window(program)
        window = sw.SetupWindow(self.session, hwnd)
        self.assertTrue(window.wait_checked(), "close button never enabled")
        window.tick(sw.POS)
        window.set_folder("C:\\Shop")
        window.press(sw.SETUP_BUTTON)

        # The list's GET has run for a second: its body is coming.
        deadline = time.monotonic() + self.wait_timeout
        while True:
            gets = server.slow_gets()
            if gets and time.monotonic() - gets[0][0] >= 1.0:
                break
            self.assertLess(time.monotonic(), deadline, "the list was never asked for\n  %s"
                            % self.describe_screen())
            time.sleep(0.05)
        self.assertTrue(program.running(), "the program ended before the close")

        # The driver finds the button by reading every control's text, which
        # the window answers only between pieces of the transfer (a tenth of
        # a second each); the click goes out as the driver ends.
        asked = time.monotonic()
        if way == "close box":
            self.session.driver("close", "--hwnd", hwnd, "--timeout", 5)
        else:
            self.session.driver("press", "--hwnd", hwnd, "--button", CANCEL_CAPTION, "--timeout", 30,
                                timeout=40)
        pressed = time.monotonic()
        while program.running():
            self.assertEqual(self.session.windows(cls=MSGBOX_CLASS), [],
                             "box after the close\n  %s" % self.describe_screen())
            self.assertLess(time.monotonic() - pressed, EXIT_LIMIT,
                            "program still running %.0f s after the close\n  %s"
                            % (EXIT_LIMIT, self.describe_screen()))
            time.sleep(0.05)
        ended = time.monotonic()

        # The server saw the GET end with the program, long before its body.
        deadline = time.monotonic() + 5
        while server.slow_gets()[0][2] == "sending" and time.monotonic() < deadline:
            time.sleep(0.05)
        gets = server.slow_gets()
        self.assertEqual(len(gets), 1, gets)
        start, sent, state, end = gets[0]
        self.assertEqual(state, "closed", "the list's body was sent to its end")
        print("\n  %s: pressed %.1f s into the list's GET (%d bytes out; the driver took %.2f s), the program"
              " ended %.2f s after the press, the server saw the GET end %.2f s after it"
              % (way, pressed - start, sent, pressed - asked, ended - pressed, end - pressed), flush=True)

        # Nothing of the list under its name, anywhere on the drive, and no
        # word of a failed download in the log.
        for path in self.session.drive_c().rglob(SLOW_NAME + "*"):
            self.assertLess(path.stat().st_mtime, started, "left behind: %s" % path)
        logs = list((self.session.drive_c() / "Shop" / "Log").glob("Setup_*.log"))
        for log in logs:
            self.assertNotIn(DOWNLOAD_FAILED, log.read_bytes().decode("cp949", errors="replace"))


if __name__ == "__main__":
    unittest.main()
