"""The source chooser, the feed it starts, and how the program ends."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import harness
from harness import PHONE, USB, fetch, listening, placeholder, wait_for

QUESTION = "How should Tarnwick obtain location data?"


class Chooser(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        harness.add_dummy_lan()
        super().setUpClass()

    def open_chooser(self, **options):
        program = self.start(**options)
        window = program.wait_window()
        program.find("push button", PHONE)
        return program, window

    def choose(self, program, button):
        source = program.choose(button)
        wait_for(listening, what="the feed")
        return source

    def test_chooser_asks_for_the_source_in_a_fixed_size_window(self):
        program, window = self.open_chooser()
        self.assertEqual(program.title(window), "Tarnwick")
        self.assertEqual(program.wm_class(window), ("tarnwick", "tarnwick"))
        _, _, width, height = program.geometry(window)
        self.assertEqual(program.size_hints(window), (width, height, width, height))
        widgets = [(role, text) for role, text, _ in program.widgets() if role != "frame"]
        self.assertEqual(widgets, [("label", QUESTION), ("push button", USB),
                                   ("push button", PHONE)])
        self.assertFalse(listening(), "no server before a choice")

    def test_closing_the_chooser_ends_at_once_with_nothing_bound(self):
        program, window = self.open_chooser()
        program.close_window(window)
        self.assertQuietExit(program)
        self.assertFalse(listening())

    def test_each_choice_starts_the_feed_with_the_placeholder_and_marker(self):
        for button in (USB, PHONE):
            with self.subTest(button):
                program, _ = self.open_chooser()
                source = self.choose(program, button)
                self.assertEqual(program.title(source), "Tarnwick")
                self.assertEqual(program.wm_class(source), ("tarnwick", "tarnwick"))
                status, headers, body = fetch("/tarnwick.kml")
                self.assertEqual((status, body), (200, placeholder()))
                self.assertEqual(headers["Content-Type"], "application/vnd.google-earth.kml+xml")
                status, headers, png = fetch("/marker.png")
                self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(fetch("/tarnwick.kml", host="attacker.example")[0], 403)
                self.assertEqual(fetch("/tarnwick.kml", method="HEAD")[:1], (200,))
                program.close_window(source)
                self.assertQuietExit(program)
                self.assertFalse(listening())

    def test_closing_the_source_window_while_requests_are_in_flight(self):
        program, _ = self.open_chooser()
        source = self.choose(program, USB)
        # One request half sent, one kept alive after its answer.
        half = socket.create_connection(("127.0.0.1", 8888))
        half.sendall(b"GET /tarnwick.kml HTTP/1.1\r\nHost: 127.0.0.1")
        kept = socket.create_connection(("127.0.0.1", 8888))
        kept.sendall(b"GET /marker.png HTTP/1.1\r\nHost: localhost\r\n\r\n")
        kept.recv(65536)
        started = time.monotonic()
        program.close_window(source)
        self.assertQuietExit(program)
        self.assertLess(time.monotonic() - started, 5)
        half.close()
        kept.close()

    def test_a_taken_port_is_reported_in_an_error_box_over_the_source_window(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 8888))
        holder.listen()
        self.addCleanup(holder.close)
        program, chooser = self.open_chooser()
        program.click(program.find("push button", PHONE))
        program.wait_window("Tarnwick Error")
        message = program.wait_text(lambda t: "127.0.0.1:8888" in t, what="the error text")
        self.assertIn("Address already in use", message)
        self.assertTrue(program.wait_window("Tarnwick"), "the source window opens all the same")
        program.kill()
        _, err = program.output()
        self.assertIn("127.0.0.1:8888", err)

    def test_without_an_icon_file_the_windows_open_without_an_icon(self):
        program, window = self.open_chooser()  # an empty working directory
        self.assertFalse(program.has_icon(window))
        source = self.choose(program, USB)
        self.assertFalse(program.has_icon(source))
        self.assertEqual(program.texts("alert"), [])
        program.close_window(source)
        self.assertQuietExit(program)

    def test_an_icon_in_the_working_directory_is_used_when_run_from_the_build(self):
        cwd = tempfile.mkdtemp(prefix="tarnwick-icon-")
        self.addCleanup(shutil.rmtree, cwd, True)
        shutil.copy(os.path.join(harness.SOURCE, "files", "icon.ico"), cwd)
        program, window = self.open_chooser(cwd=cwd)
        self.assertTrue(program.has_icon(window))

    def test_the_installed_copy_finds_its_icon(self):
        prefix = tempfile.mkdtemp(prefix="tarnwick-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        subprocess.run(["cmake", "--install", harness.BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        installed = os.path.join(prefix, "bin", "tarnwick")
        self.assertTrue(os.path.exists(os.path.join(prefix, "share", "tarnwick", "files",
                                                    "icon.ico")))
        program, window = self.open_chooser(binary=installed)
        self.assertTrue(program.has_icon(window))
        program.close_window(window)
        self.assertQuietExit(program)


if __name__ == "__main__":
    harness.main()
