"""The program as a Wayland client of Weston, as in the Wayland session of a
Debian desktop: its windows as the compositor sees them, the QR code on a
scaled output, and a receiver picked with the keyboard, read and unplugged.
Then the QR code under GNOME's mutter at 100 %, 125 %, 150 % and 200 %, and on
a move to a monitor of another scale."""

import glob
import math
import os
import re
import shutil
import signal
import subprocess
import unittest

import harness
from harness import PHONE, USB, wait_for
from phone_helpers import (LAN_ADDRESS, Lan, code_box, code_grid, decode, finder_module_pixels,
                           quiet_zone)
from usb_helpers import (PROMPT, REFRESH, Receiver, curl, entries, position_document, sentence,
                         today)

WAITING = "Waiting for location"
# Dated today, as a live receiver dates its fixes.
DAY, DATE = today()
FIX = (f"GNRMC,100000.00,A,5130.77402,N,00005.23591,W,0.012,,{DAY},,,A,V",
       "51.5129003", "-0.0872652", f"{DATE} 10:00:00.00 UTC")


class WaylandTest(harness.ProgramTest):
    display_type = harness.Weston
    display_options = {"scale": 1}

    def start(self, **options):
        mark = self.display.log_mark()
        program = super().start(**options)
        program.log_mark = mark
        return program

    def choose(self, program, button):
        """Presses a source's button in the chooser; once the source window's
        widgets are up."""
        program.press(program.find("push button", button, timeout=20))
        program.find(*harness.SOURCE_WINDOWS[button], timeout=15)

    def windows(self, program):
        return self.display.toplevels(program.log_mark)

    def assertWindows(self, program, expected):
        """The program's windows are, in the order it made them, those of
        `expected` ((title, alive) each), every one with the app id "tarnwick"
        and of a size that the user cannot change: each minimum size it set is
        its maximum size."""
        windows = self.windows(program)
        self.assertEqual([(w["title"], w["alive"]) for w in windows], expected, windows)
        for window in windows:
            self.assertEqual(window["app_id"], "tarnwick", window)
            self.assertTrue(window["bounds"], window)
            for smallest, largest in window["bounds"]:
                self.assertEqual(smallest, largest, window)
        return windows

    def end(self, program):
        """SIGTERM, as the session's end sends: the program ends as closing its
        window does, quietly."""
        os.kill(program.proc.pid, signal.SIGTERM)
        self.assertQuietExit(program, timeout=5)


class ReceiverWindow(WaylandTest):
    def state(self, program):
        shown = [(role, text) for role, text, _ in program.widgets() if role != "frame"]
        # The record control ends a source window; the chooser has none.
        return shown[:-1] if shown[-1:] == [harness.RECORD] else shown

    def wait_state(self, program, wanted, what):
        seen = []

        def reached():
            seen[:] = [self.state(program)]
            return seen[0] == wanted
        try:
            wait_for(reached, 15, what=what)
        except AssertionError:
            self.fail(f"{what}: wanted {wanted}, last seen {seen}")

    def pick(self, program, index):
        """A keyboard user's pick: the list opened with Alt+Down, the entry at
        `index` reached with Down, and Enter."""
        import pyatspi
        wait_for(lambda: program.focused() == ("combo box", PROMPT), what="focus on the list")
        self.display.key("alt+Down")
        combo = program.find("combo box", PROMPT)

        def expanded():
            combo.clear_cache()
            return combo.getState().contains(pyatspi.STATE_EXPANDED)
        wait_for(expanded, what="the list to open")
        self.display.key(*["Down"] * index, "Return")

    def test_a_pick_reads_a_fix_and_an_unplug_brings_the_error_box_over_the_window(self):
        program = self.start()
        self.choose(program, USB)
        idle = [("label", "Not connected"), ("label", WAITING), ("combo box", PROMPT),
                ("push button", REFRESH)]
        self.wait_state(program, idle, "idle")
        listed = entries(program)
        index = next((i for i, e in enumerate(listed) if e.startswith("/dev/ttyS")), None)
        if index is None:
            self.skipTest(f"no /dev/ttyS* among the listed ports {listed}")
        device = listed[index].split(": ")[0]
        receiver = Receiver(device)
        self.addCleanup(receiver.close)
        _, receiver_window = self.assertWindows(program, [("Tarnwick", False), ("Tarnwick", True)])
        idle_bounds = receiver_window["bounds"][-1]

        self.pick(program, index)
        reading = [("label", "Connected to " + listed[index]), ("label", WAITING)]
        self.wait_state(program, reading, "connected")
        receiver.send(sentence(FIX[0]))
        self.wait_state(program, [reading[0], ("label", "Last updated: " + FIX[3])], "the fix")
        self.assertEqual(curl(), position_document(*FIX[1:]))
        # Without the list and the button, the window is smaller, and still fixed.
        _, receiver_window = self.assertWindows(program, [("Tarnwick", False), ("Tarnwick", True)])
        smallest, _ = receiver_window["bounds"][-1]
        self.assertLess(smallest[0], idle_bounds[0][0])
        self.assertLess(smallest[1], idle_bounds[0][1])

        # Unplugged: the error box, a window whose parent is the receiver window.
        receiver.unplug()
        wait_for(lambda: ("alert", "Tarnwick Error") in self.state(program), 15,
                 what="the error box")
        message = [text for role, text in self.state(program) if role == "label"][-1]
        self.assertRegex(message, f"^Error reading from port {device}: .")
        windows = self.assertWindows(program, [("Tarnwick", False), ("Tarnwick", True),
                                               ("Tarnwick Error", True)])
        self.assertEqual(windows[2]["parent"], 1, "the box's parent is the receiver window")
        # The list and the button are back: the window has its idle size again.
        self.assertEqual(windows[1]["bounds"][-1], idle_bounds)

        ok = next(node for role, text, node in program.widgets()
                  if role == "push button" and text == "OK")
        program.press(ok)
        wait_for(lambda: not self.windows(program)[2]["alive"], what="the box to go")
        self.wait_state(program, [("label", "Not connected"), ("label", "Last updated: " + FIX[3]),
                                  ("combo box", PROMPT), ("push button", REFRESH)], "idle again")
        self.end(program)


class QrCode(WaylandTest):
    """The pairing window's QR code on an output of `scale`."""

    def setUp(self):
        self.lan = Lan()
        self.addCleanup(self.lan.close)

    def test_each_module_is_2_mm_of_the_output(self):
        program = self.start()
        self.choose(program, PHONE)
        links = wait_for(lambda: decode(self.display.screenshot()), what="a readable QR code")
        self.assertEqual(len(links), 1)
        self.assertTrue(links[0].startswith(f"http://{LAN_ADDRESS}:8888/"), links[0])
        self.assertWindows(program, [("Tarnwick", False), ("Tarnwick", True)])

        # The resolution the output gives: its mode's device pixels over its
        # physical size. A module is the device pixels that 2 mm take, rounded
        # down: 7 at 96 dpi, 15 at twice that.
        (width_mm, _), (width_pixels, _), scale = self.display.output(program.log_mark)
        self.assertEqual(scale, self.display_options["scale"])
        self.assertGreater(width_mm, 0, "the output's physical size")
        dpi = width_pixels / (width_mm / 25.4)
        self.assertTrue(30 <= dpi <= 2000, f"{dpi} dpi: the program would take it for a placeholder")
        expected = math.floor(2 * width_pixels / width_mm)
        self.assertEqual(finder_module_pixels(self.display.screenshot()), {expected},
                         f"modules of 2 mm on {width_pixels} pixels over {width_mm} mm "
                         f"({dpi:.0f} dpi), scale {scale}")
        self.end(program)


class QrCodeScaled(QrCode):
    display_options = {"scale": 2}


def qt_version():
    """The version of the Qt that the program runs on, as a tuple."""
    for path in glob.glob("/usr/lib/*/libQt6Core.so.6.*"):
        return tuple(int(part) for part in re.findall(r"\d+", os.path.basename(path))[1:4])
    return ()


class ScaledWindows(unittest.TestCase):
    """What the program's windows told a compositor that scales its output
    to a fractional scale too, from the program's own log of its Wayland
    messages (harness.wayland_windows)."""

    def assertCrispCode(self, scale, screenshot):
        """The code in `screenshot()`, once drawn in modules of `scale`
        (self.MODULES), without a grey pixel or an uneven module: its grid."""
        seen = []

        def drawn():
            seen[:] = [code_grid(screenshot())]
            return seen[0] and seen[0]["module"] == self.MODULES[scale]
        try:
            wait_for(drawn, 15, interval=0.2, what=f"the code drawn for {scale}")
        except AssertionError:
            self.fail(f"at {scale}: wanted modules of {self.MODULES[scale]}, last seen {seen}")
        code = seen[0]
        self.assertEqual((code["grey"], code["uneven"]), (0, []), f"at {scale}: {code}")
        return code

    def assertWindowsAt(self, program, scale, titles):
        """The program's live windows, titled `titles` in the order it made
        them, each drawn at `scale` at the size it asked for (its minimum,
        which is its maximum: its window geometry), on a surface of whole
        device pixels (the decoration and shadow that Qt draws on it too,
        where the compositor draws none), in a buffer of just those."""
        seen = []

        def whole(window):
            device = tuple(side * scale for side in window["surface"])
            return device == tuple(map(round, device)) and window["buffer"] == device

        def settled():
            seen[:] = [w for w in program.wayland_windows() if w["alive"]]
            return [w["title"] for w in seen] == titles and all(
                w["scale"] == scale and w["buffer"] and w["min"] == w["max"] == w["geometry"]
                and whole(w) for w in seen)
        try:
            wait_for(settled, 15, interval=0.2, what=f"the windows drawn at {scale}")
        except AssertionError:
            pass
        for window in seen:
            with self.subTest(scale=scale, window=window["title"]):
                self.assertEqual((window["scale"], window["max"], window["geometry"]),
                                 (scale, window["min"], window["min"]), window)
                self.assertTrue(whole(window), f"not whole device pixels at {scale}: {window}")
        self.assertEqual([w["title"] for w in seen], titles)
        return seen


class GnomeTest(ScaledWindows):
    """The pairing window under mutter, on monitors of 1800 by 1350 device
    pixels (whole logical sizes at every scale here), which give no physical
    size: Qt takes them for 100 logical pixels per inch, and a module of 2 mm
    is then 7 device pixels at 100 %, 9 at 125 %, 11 at 150 % and 15 at 200 %.
    Qt 6.4 (Debian 12) knows no fractional scales: there the whole ones only.
    Each measure: every run of dark or light along every row and column of
    the code a whole number of modules, no grey pixel in it, and the link
    read off it."""

    MODULES = {1: 7, 1.25: 9, 1.5: 11, 2: 15}
    MONITOR = (1800, 1350)

    def setUp(self):
        if not shutil.which("gdctl"):
            self.skipTest("no gdctl: mutter before 48")
        self.scales = [1, 1.25, 1.5, 2] if qt_version() >= (6, 5) else [1, 2]
        self.lan = Lan()
        self.addCleanup(self.lan.close)

    def open(self, *scales):
        """The program's pairing window on monitors at `scales`."""
        self.display = harness.Mutter([self.MONITOR] * len(scales))
        self.addCleanup(self.display.close)
        self.display.set_scales(*scales)
        program = harness.Program(self.display)
        self.addCleanup(program.close)
        program.press(program.find("push button", PHONE, timeout=20))
        program.find(*harness.SOURCE_WINDOWS[PHONE], timeout=15)
        return program

    def assertCode(self, scale, monitor=0):
        """The code on `monitor`, once drawn for `scale`, is crisp there."""
        self.assertCrispCode(scale, lambda: self.display.screenshot(monitor))
        links = decode(self.display.screenshot(monitor))
        self.assertEqual(len(links), 1, f"at {scale}")
        self.assertTrue(links[0].startswith(f"http://{LAN_ADDRESS}:8888/"), links[0])



class QrCodeOnGnome(GnomeTest):
    def test_the_code_is_drawn_again_for_each_scale_the_user_sets(self):
        program = self.open(1)
        for scale in self.scales + [1]:
            with self.subTest(scale=scale):
                self.display.set_scales(scale)
                self.assertCode(scale)
                self.assertWindowsAt(program, scale, ["Tarnwick"])
        self.assertEqual(program.proc.poll(), None)



class QrCodeMovedOnGnome(GnomeTest):
    def test_a_window_opened_at_150_percent_moves_to_a_monitor_at_100_percent(self):
        # Opened on the first monitor, at 150 % (200 % on Qt 6.4); that monitor
        # switched off, mutter moves the window to the other, as when a
        # laptop's external monitor is unplugged.
        first = 1.5 if 1.5 in self.scales else 2
        program = self.open(first, 1)
        self.assertCode(first, monitor=0)
        self.assertWindowsAt(program, first, ["Tarnwick"])
        self.display.set_scales(None, 1)
        self.assertCode(1, monitor=1)
        self.assertWindowsAt(program, 1, ["Tarnwick"])
        self.assertEqual(program.proc.poll(), None)


def kwin_draws_into_x():
    """Whether kwin_wayland can draw its output into a window of an X server."""
    done = subprocess.run(["kwin_wayland", "--help"], capture_output=True, text=True,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=30)
    return "--x11-display" in done.stdout


class WindowsOnKWin(ScaledWindows):
    """Every window of the program under KDE's KWin, its output scaled as
    Plasma's display settings scale it (kscreen-doctor): the size that each
    window asks for, at the fractional scale that KWin gives it, is what it
    gets, and its buffer is that size in whole device pixels, from the first
    frame on and after each change of scale. The output gives no physical
    size: modules of 7, 9, 11 and 15 device pixels, as under mutter (the
    code's measure is GnomeTest's). Sizes come from the program's own log of
    its Wayland messages, the code from a screenshot of KWin's output."""

    MODULES = GnomeTest.MODULES

    def setUp(self):
        if qt_version() < (6, 5):
            self.skipTest("Qt before 6.5 knows no fractional scales")
        missing = [name for name in ("kwin_wayland", "kscreen-doctor") if not shutil.which(name)]
        if missing:
            self.skipTest(f"no {' and no '.join(missing)}: KDE's compositor is not installed "
                          "(scripts/install-deps.sh installs KWin 6 where the release has it)")
        if not kwin_draws_into_x():
            self.skipTest("this kwin_wayland has no X11 backend (--x11-display) to draw into Xvfb")

    def open(self, scale):
        """The program on KWin's output at `scale`, its chooser up."""
        self.display = harness.KWin()
        self.addCleanup(self.display.close)
        self.display.set_scale(scale)
        program = harness.Program(self.display)
        self.addCleanup(program.close)
        program.find("push button", PHONE, timeout=20)
        self.assertWindowsAt(program, scale, ["Tarnwick"])
        return program

    def choose(self, program, button):
        program.press(program.find("push button", button, timeout=20))
        program.find(*harness.SOURCE_WINDOWS[button], timeout=15)

    def assertFirstFrames(self, program):
        """Every frame of every window so far was whole device pixels: laid out
        for its scale before its first frame, and never drawn at a size that
        KWin then resamples."""
        for window in program.wayland_windows():
            for surface, buffer, scale in window["frames"]:
                device = tuple(side * scale for side in surface)
                self.assertEqual(buffer, device, f"a frame of {window}")

    def assertCode(self, scale):
        """The code, once drawn for `scale`: whole modules, no grey pixel,
        read as the link, and centred in its quiet zone of 4 modules (the
        image's side takes up to a step of the pixel grid more on the right
        and at the bottom). Its width with the quiet zone, in device pixels."""
        code = self.assertCrispCode(scale, self.display.screenshot)
        screenshot = self.display.screenshot()
        box = code_box(screenshot)
        left, right, top, bottom = quiet_zone(screenshot, box)
        zone, step = 4 * code["module"], round(pixel_grid_step(scale) * scale)
        self.assertEqual((left, top), (zone, zone), f"at {scale}: {code}")
        self.assertTrue(zone <= right < zone + step and zone <= bottom < zone + step,
                        f"at {scale}: the quiet zone's {left}, {right}, {top}, {bottom}")
        links = decode(screenshot)
        self.assertEqual(len(links), 1, f"at {scale}")
        self.assertTrue(links[0].startswith(f"http://{LAN_ADDRESS}:8888/"), links[0])
        return left + box[2] + right


def pixel_grid_step(scale):
    """The fewest logical pixels that are whole device pixels at `scale`."""
    return next(n for n in range(1, 121) if abs(n * scale - round(n * scale)) < 1e-6)


class PairingOnKWin(WindowsOnKWin):
    def test_the_pairing_window_at_each_scale(self):
        lan = Lan()
        self.addCleanup(lan.close)
        program = self.open(1.5)
        self.choose(program, PHONE)
        self.assertWindowsAt(program, 1.5, ["Tarnwick"])
        self.assertFirstFrames(program)
        for scale in (1.5, 1.25, 2, 1):
            if scale != 1.5:
                self.display.set_scale(scale)
            # The code first: the window is laid out for it once it is drawn
            # for the new scale (the screen's new resolution may come after).
            across = self.assertCode(scale)
            pairing, = self.assertWindowsAt(program, scale, ["Tarnwick"])
            self.assertEqual(across, pairing["buffer"][0],
                             f"at {scale}: the code with its quiet zone spans {pairing}")
        self.assertEqual(program.proc.poll(), None)


class ErrorBoxOnKWin(WindowsOnKWin):
    def test_the_error_box_over_the_pairing_window(self):
        # No network: the pairing window shows the code of a loopback link,
        # and the error box says why a phone cannot reach it.
        program = self.open(1.25)
        self.choose(program, PHONE)
        self.assertWindowsAt(program, 1.25, ["Tarnwick", "Tarnwick Error"])
        self.assertFirstFrames(program)
        for scale in (1.25, 1.5):
            if scale != 1.25:
                self.display.set_scale(scale)
            self.assertWindowsAt(program, scale, ["Tarnwick", "Tarnwick Error"])
        self.assertEqual(program.proc.poll(), None)


class ReceiverOnKWin(WindowsOnKWin):
    def test_the_receiver_window_at_125_and_150_percent(self):
        program = self.open(1.25)
        self.choose(program, USB)
        self.assertWindowsAt(program, 1.25, ["Tarnwick"])
        self.assertFirstFrames(program)
        for scale in (1.25, 1.5):
            if scale != 1.25:
                self.display.set_scale(scale)
            self.assertWindowsAt(program, scale, ["Tarnwick"])
        self.assertEqual(program.proc.poll(), None)


def main():
    # KWin's suites run on their own (ctest's e2e_wayland_kwin), apart from
    # the others, so that a failure names the compositor it happened under.
    harness.main_one_process_per_suite(
        __file__, ("ReceiverWindow", "QrCode", "QrCodeScaled", "QrCodeOnGnome",
                   "QrCodeMovedOnGnome"), groups={"kwin": ("PairingOnKWin", "ErrorBoxOnKWin",
                                                     "ReceiverOnKWin")})


if __name__ == "__main__":
    main()
