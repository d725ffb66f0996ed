"""The receiver window of the real binary, with a pseudo-terminal standing in
for a USB GPS receiver on a serial device that the system lists."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import harness
from harness import USB, cpu_seconds, placeholder, threads, wait_for
from usb_helpers import (PROMPT, REFRESH, Receiver, Sirf, Ublox, curl, entries, lock_files, pick,
                         position_document, sentence, today, ubx)

WAITING = "Waiting for location"
NOBODY = 65534  # an ordinary user, in no group

GGA = "GNGGA,{time},5130.77402,N,00005.23591,W,1,08,1.02,35.2,M,45.7,M,,"
GSV = ["GPGSV,2,1,07,05,42,289,31,13,57,066,29,15,38,114,27,18,24,265,33",
       "GPGSV,2,2,07,20,71,170,35,23,08,044,,29,12,315,"]
# (RMC, latitude, longitude, description) for one fix a second, dated today
# as a live receiver dates them.
DAY, DATE = today()
FIXES = [
    (f"GNRMC,100000.00,A,5130.77402,N,00005.23591,W,0.012,,{DAY},,,A,V",
     "51.5129003", "-0.0872652", f"{DATE} 10:00:00.00 UTC"),
    (f"GNRMC,100001.00,A,5130.77415,N,00005.23602,W,0.015,,{DAY},,,A,V",
     "51.5129025", "-0.0872670", f"{DATE} 10:00:01.00 UTC"),
    (f"GPRMC,100002,A,3351.8310,S,15112.5580,E,0.0,0.0,{DAY},,",
     "-33.863850", "151.209300", f"{DATE} 10:00:02 UTC"),
]


def in_poll(program, thread):
    """Whether the thread is blocked in poll, ppoll or an epoll wait (x86-64
    system calls 7, 271; 232, 281, 441)."""
    try:
        with open(f"/proc/{program.proc.pid}/task/{thread}/syscall") as f:
            return f.read().split()[0] in ("7", "271", "232", "281", "441")
    except (OSError, IndexError):
        return False


class ReceiverTest(harness.ProgramTest):
    def open_receiver_window(self, **options):
        """The program's receiver window, its port list, and the index and text
        of the first /dev/ttyS* entry, which the receiver will stand in for."""
        program = self.start(**options)
        window = program.choose(USB)
        self.assertEqual(program.title(window), "Tarnwick")
        self.wait_state(program, self.idle(), what="idle")
        listed = entries(program)
        self.assertEqual(listed[0], PROMPT)
        index = next((i for i, e in enumerate(listed) if e.startswith("/dev/ttyS")), None)
        if index is None:
            self.skipTest(f"no /dev/ttyS* among the listed ports {listed}")
        return program, window, listed, index

    def state(self, program):
        """The receiver window's widgets as (role, text), and the error box's
        title and text if one is up."""
        window, box = [], None
        for role, text, _ in program.widgets():
            if role == "alert":
                box = [text]
            elif box is not None:
                if role == "label":
                    box.append(text)
            elif role != "frame":
                window.append((role, text))
        return window, tuple(box) if box else None

    def wait_state(self, program, window, box=None, what="the window's state", timeout=15):
        seen = []

        def reached():
            seen[:] = [self.state(program)]
            return seen[0] == (window, box)
        try:
            wait_for(reached, timeout, what=what)
        except AssertionError:
            self.fail(f"{what}: wanted {(window, box)}, last seen {seen}")

    def wait_box(self, program, window, prefix):
        """The error box up over the window in the given state."""
        seen = []

        def up():
            seen[:] = [self.state(program)]
            shown, box = seen[0]
            return shown == window and box is not None and len(box) == 2 and \
                box[0] == "Tarnwick Error" and box[1].startswith(prefix) and \
                not box[1].endswith(": ")  # the serial layer's words follow
        try:
            wait_for(up, 15, what="the error box")
        except AssertionError:
            self.fail(f"the error box {prefix!r}... over {window}, last seen {seen}")

    def close_box(self, program):
        program.click(program.find("push button", "OK"))
        wait_for(lambda: self.state(program)[1] is None, what="the error box to close")

    @contextlib.contextmanager
    def one_run(self):
        """For one case of a table: run((program, window, receiver)) gives its
        argument back, and the program and the receiver are ended with the case,
        so that a case that fails leaves the port to the next."""
        started = []

        def run(connected):
            started.append(connected)
            return connected
        try:
            yield run
        finally:
            for program, _, receiver in reversed(started):
                program.close()
                receiver.close()

    def idle(self, updated=WAITING):
        return [("label", "Not connected"), ("label", updated), ("combo box", PROMPT),
                ("push button", REFRESH)]

    def connect(self, receiver=None, speed=None, **options):
        """The receiver window connected to a receiver that has sent nothing yet
        (a new one at `speed`, unless given)."""
        program, window, listed, index = self.open_receiver_window(**options)
        if receiver is None:
            receiver = Receiver(listed[index].split(": ")[0], speed)
            self.addCleanup(receiver.close)
        self.idle_threads = threads(program)
        pick(program, index)
        self.picked_at = time.monotonic()
        self.wait_state(program, [("label", "Connected to " + listed[index]), ("label", WAITING)],
                        what="connected")
        return program, window, receiver


class ReceiverWindow(ReceiverTest):
    def test_every_state_from_idle_through_reading_to_unplugged(self):
        program, window, listed, index = self.open_receiver_window()
        entry = listed[index]
        device = entry.split(": ")[0]
        receiver = Receiver(device)
        self.addCleanup(receiver.close)

        idle_hints = program.size_hints(window)
        width, height, max_width, max_height = idle_hints
        self.assertEqual((width, height), (max_width, max_height), "fixed size")

        # Refreshing reads the list afresh and starts nothing.
        program.click(program.find("push button", REFRESH))
        time.sleep(0.5)
        self.assertEqual(self.state(program), (self.idle(), None))
        self.assertEqual(entries(program), listed)

        # Reading: the list and the button go, and the window shrinks to the labels.
        pick(program, index)
        reading = [("label", "Connected to " + entry), ("label", WAITING)]
        self.wait_state(program, reading, what="connected")
        hints = wait_for(lambda: (h := program.size_hints(window)) != idle_hints and h,
                         what="the window to shrink")
        self.assertLess(hints[0], width)
        self.assertLess(hints[1], height)
        self.assertEqual(hints[:2], hints[2:])

        # GGA and GSV carry no date: nothing changes.
        for second in range(3):
            receiver.send(sentence(GGA.format(time=f"09595{second}.00")))
            for gsv in GSV:
                receiver.send(sentence(gsv))
            time.sleep(0.5)
        self.assertEqual(self.state(program), (reading, None))
        self.assertEqual(curl(), placeholder())

        # One RMC a second: each moves the label and the served placemark.
        for rmc, lat, lon, description in FIXES:
            receiver.send(sentence(GGA.format(time="100000.00")))
            receiver.send(sentence(rmc))
            for gsv in GSV:
                receiver.send(sentence(gsv))
            self.wait_state(program, [reading[0], ("label", "Last updated: " + description)],
                            what="the fix")
            self.assertEqual(curl(), position_document(lat, lon, description))
            time.sleep(1)
        last = "Last updated: " + FIXES[-1][3]
        last_document = position_document(*FIXES[-1][1:])

        # Unplugged: back to idle with a fresh list, behind the error box, within
        # two read time-outs, and nothing left spinning on the line that stays
        # ready. The CPU is measured over 3 s untouched (reading the accessibility
        # bus costs the program time too), from 1 s after the unplug, by when the
        # box has been made, even in a sanitizer's build: a spin takes them all.
        unplugged = time.monotonic()
        receiver.unplug()
        time.sleep(1)
        cpu = cpu_seconds(program.proc.pid)
        time.sleep(3)
        self.assertLess(cpu_seconds(program.proc.pid) - cpu, 0.1, "CPU used after the unplug")
        self.wait_box(program, self.idle(last),
                      f"Error reading from port {device}: Input/output error")
        self.assertLess(time.monotonic() - unplugged, 6, "the box within two read time-outs")
        self.assertEqual(entries(program), listed)
        wait_for(lambda: program.size_hints(window) == idle_hints, what="the window to grow back")
        self.assertEqual(curl(), last_document)
        self.close_box(program)

        # The device is gone: it cannot be opened, and the window stays idle.
        pick(program, index)
        self.wait_box(program, self.idle(last), f"Error reading from port {device}: ")
        self.close_box(program)
        self.assertEqual(self.state(program), (self.idle(last), None))
        self.assertEqual(curl(), last_document)

        program.close_window(window)
        self.assertQuietExit(program)

    def test_closing_the_window_while_reading_ends_the_program_and_frees_the_port(self):
        program, window, receiver = self.connect()
        receiver.send(sentence(FIXES[0][0]))
        wait_for(lambda: curl() == position_document(*FIXES[0][1:]), what="the fix")
        self.assertEqual(lock_files(), ["LCK.." + receiver.device.rsplit("/", 1)[1]])
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)
        self.assertEqual(lock_files(), [], "the port's lock file outlived the program")

    def test_closing_the_window_during_a_blocking_read_ends_the_program_and_frees_the_port(self):
        """A silent receiver: the worker waits in a read with nothing coming."""
        program, window, receiver = silent_receiver(self)
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)
        self.assertIsNotNone(receiver.fd, "the receiver was never unplugged")
        self.assertEqual(lock_files(), [], "the port's lock file outlived the program")

    def test_closing_the_window_at_once_after_the_pick_frees_the_port(self):
        """The worker is just starting or opening the port as the window goes."""
        program, window, listed, index = self.open_receiver_window()
        receiver = Receiver(listed[index].split(": ")[0])
        self.addCleanup(receiver.close)
        pick(program, index)
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)
        self.assertEqual(lock_files(), [], "the port's lock file outlived the program")


def one_second(second):
    """A second of a receiver's sentences, its fix the first of FIXES."""
    return (sentence(GGA.format(time=f"1000{second % 60:02d}.00")) + sentence(FIXES[0][0]) +
            b"".join(sentence(gsv) for gsv in GSV))


# The speeds the program tries after its first, 9600, in that order, round again.
HUNT = [4800, 38400, 115200, 19200, 57600, 9600]


class LineSpeeds(ReceiverTest):
    """Receivers set to the speeds people's receivers are set to."""

    def served_fix(self, program):
        """The fix shown and served, once the speed is found (a round of the
        speeds takes about 12 s)."""
        self.wait_state(program, [self.state(program)[0][0],
                                  ("label", "Last updated: " + FIXES[0][3])], what="the fix",
                        timeout=30)
        self.assertEqual(curl(), position_document(*FIXES[0][1:]))

    def test_a_receiver_at_each_speed_gives_its_fix(self):
        for speed in (4800, 9600, 38400, 115200):
            with self.subTest(speed=speed), self.one_run() as run:
                program, window, receiver = run(self.connect(speed=speed))
                receiver.keep_sending(one_second)
                self.served_fix(program)
                self.assertEqual(receiver.port_speed(), speed)
                self.assertEqual(receiver.port_speeds, [9600, *HUNT[:HUNT.index(speed) + 1]]
                                 if speed != 9600 else [9600])
                program.close_window(window)
                self.assertQuietExit(program, timeout=5)

    def test_a_silent_port_keeps_its_speed(self):
        program, window, receiver = silent_receiver(self, speed=4800)
        # Longer than two read time-outs: a hunt that the time-outs drove would
        # switch at the second.
        time.sleep(7)
        self.assertEqual(receiver.port_speed(), 9600)

    def test_a_receiver_read_right_at_any_speed_stays_at_the_first(self):
        """A USB modem-class receiver: the speed set on its port changes nothing."""
        program, window, receiver = self.connect()
        receiver.keep_sending(one_second)
        self.served_fix(program)
        time.sleep(3)  # twice the hunt's bound, with sentences coming
        self.assertEqual(receiver.port_speeds, [9600])

    def test_noise_at_every_speed_goes_round_the_speeds_without_a_fix_and_at_little_cost(self):
        """Line noise: its bytes are NMEA, UBX or SiRF at no speed."""
        program, window, receiver = self.connect()
        start, cpu = time.monotonic(), cpu_seconds(program.proc.pid)
        # As much as a line at 115200 baud carries.
        receiver.keep_sending(lambda _: os.urandom(1152), every=0.1)
        wait_for(lambda: len(receiver.port_speeds) > len(HUNT) + 1, timeout=30,
                 what="a round of the speeds")
        used = (cpu_seconds(program.proc.pid) - cpu) / (time.monotonic() - start)
        self.assertEqual(receiver.port_speeds[:len(HUNT) + 2], [9600, *HUNT, HUNT[0]])
        self.assertEqual(self.state(program)[0][1], ("label", WAITING))
        self.assertEqual(curl(), placeholder())
        self.assertLess(used, 0.05, "the program's share of a core while hunting")


class BinaryProtocols(ReceiverTest):
    """Receivers left in a binary protocol at 38400 baud, found by the speed hunt."""

    def first_fix(self, program, receiver_kind):
        """The fix shown and served; the time it took from the pick goes to
        standard error, for the record."""
        self.wait_state(program, [self.state(program)[0][0],
                                  ("label", "Last updated: " + FIXES[0][3])], what="the fix",
                        timeout=30)
        took = time.monotonic() - self.picked_at
        print(f"\n{receiver_kind}: first fix {took:.1f} s after the pick", file=sys.stderr)
        self.assertEqual(curl(), position_document(*FIXES[0][1:]))

    def test_a_ublox_left_sending_ubx_is_switched_to_nmea_and_gives_its_fix(self):
        # What each generation hears: the CFG-PRT poll and the two CFG-VALSETs
        # together, then, where the poll was answered, CFG-PRT with NMEA.
        heard = {8: [(6, 0), (6, 0x8A), (6, 0x8A), (6, 0)],
                 9: [(6, 0), (6, 0x8A), (6, 0x8A), (6, 0)],
                 10: [(6, 0), (6, 0x8A), (6, 0x8A)]}
        for generation in (8, 9, 10):
            with self.subTest(generation=generation), self.one_run() as run:
                program, window, receiver = run(self.connect(speed=38400))
                ublox = Ublox(one_second, speed=38400, generation=generation)
                receiver.keep_sending(ublox.burst, on_input=ublox.take)
                self.first_fix(program, f"u-blox generation {generation}, UBX at 38400 baud")
                self.assertTrue(ublox.nmea)
                self.assertEqual(ublox.faults, [])
                self.assertEqual([message for _, message, _ in ublox.heard], heard[generation])
                self.assertEqual(receiver.port_speed(), 38400)
                program.close_window(window)
                self.assertQuietExit(program, timeout=5)

    def test_a_sirf_receiver_left_in_sirf_binary_is_switched_to_nmea_and_gives_its_fix(self):
        program, window, receiver = self.connect(speed=38400)
        sirf = Sirf(receiver, one_second)
        receiver.keep_sending(sirf.burst, on_input=sirf.take)
        self.first_fix(program, "SiRF binary at 38400 baud")
        self.assertEqual(sirf.faults, [])
        self.assertEqual(len(sirf.heard), 1)
        self.assertEqual((receiver.speed, receiver.port_speed()), (38400, 38400))

    def test_a_receiver_whose_ubx_checksums_fail_is_never_written_to(self):
        program, window, receiver = self.connect(speed=38400)
        broken = bytearray(ubx(0x01, 0x07, bytes(92)))
        broken[-1] ^= 1
        heard = []
        receiver.keep_sending(lambda _: bytes(broken), on_input=heard.append)
        wait_for(lambda: len(receiver.port_speeds) > len(HUNT) + 1, timeout=30,
                 what="a round of the speeds")
        self.assertEqual(b"".join(heard), b"", "written to a port that sent no good frame")
        self.assertEqual(self.state(program)[0][1], ("label", WAITING))


# Opens the port as a serial program does, exclusively (TIOCEXCL, as Qt's
# serial port does too), and holds it until ended.
HOLD = """
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True)
time.sleep(600)
"""


class BusyPort(ReceiverTest):
    """A port that another program of the same user holds."""

    display_options = {"bus_user": NOBODY}

    def test_the_box_says_what_holds_the_port(self):
        program, window, listed, index = self.open_receiver_window(user=NOBODY)
        device = listed[index].split(": ")[0]
        receiver = Receiver(device)
        self.addCleanup(receiver.close)
        holder = harness.spawn([*harness.as_user_prefix(NOBODY), sys.executable, "-c", HOLD,
                                device], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(harness.stop, holder)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        pick(program, index)
        self.wait_box(program, self.idle(), f"Error reading from port {device}: ")
        text = self.state(program)[1][1]
        self.assertTrue(text.endswith(f"; held by python3 (process {holder.pid})"), text)
        self.close_box(program)
        self.assertEqual(self.state(program), (self.idle(), None))
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)


class Keyboard(ReceiverTest):
    def test_browsing_the_closed_list_opens_nothing_and_enter_in_the_open_list_picks(self):
        program, window, listed, _ = self.open_receiver_window()
        ports = [e for e in listed if e.startswith("/dev/ttyS")]
        receivers = [Receiver(port.split(": ")[0]) for port in ports]
        for receiver in receivers:
            self.addCleanup(receiver.close)
        devices = {os.stat(r.device).st_rdev for r in receivers}
        display = program.display
        display.xdotool("windowfocus", "--sync", window)
        wait_for(lambda: program.focused() == ("combo box", PROMPT), what="focus on the list")

        # Keys and the wheel on the closed list move the shown entry only.
        for keys in (["Down"], ["Down"], ["End"], ["Home"], ["slash"]):
            display.xdotool("key", *keys)
        combo = next(node for role, _, node in program.widgets() if role == "combo box")
        display.xdotool("mousemove", "--sync", *program.middle(combo))
        display.xdotool("click", "5")  # the wheel, one step down
        time.sleep(0.5)
        self.assertEqual(program.descriptors() & devices, set(), "a port opened on browsing")
        self.assertEqual(self.state(program)[0][0], ("label", "Not connected"))

        # The list opened with the keys: the last of the ports, and Enter.
        display.xdotool("key", "Home", "alt+Down")
        wait_for(lambda: len(program.windows()) > 1, what="the list to open")
        for _ in range(listed.index(ports[-1])):
            display.xdotool("key", "Down")
        display.xdotool("key", "Return")
        reading = [("label", "Connected to " + ports[-1]), ("label", WAITING)]
        self.wait_state(program, reading, what="connected")
        self.assertEqual(program.descriptors() & devices, {os.stat(receivers[-1].device).st_rdev})
        self.assertEqual(program.focused(), reading[0], "the focus on a widget that shows")


def reading_receiver(test):
    """A connected receiver window whose worker has read a fix."""
    program, window, receiver = test.connect()
    receiver.keep_sending(one_second)
    wait_for(lambda: curl() == position_document(*FIXES[0][1:]), what="the fix")
    return program, window, receiver


def silent_receiver(test, speed=None):
    """A connected receiver window whose worker waits on a silent port."""
    program, window, receiver = test.connect(speed=speed)
    wait_for(lambda: any(in_poll(program, t) for t in threads(program) - test.idle_threads),
             what="the worker to wait on the port")
    return program, window, receiver


class EndingBySignal(ReceiverTest):
    """What a desktop session's log-out, kill and a terminal send."""

    def test_each_signal_ends_the_program_as_closing_its_window_does(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for state in (reading_receiver, silent_receiver):
                with self.subTest(signal=sig.name, state=state.__name__), self.one_run() as run:
                    program, window, receiver = run(state(self))
                    os.kill(program.proc.pid, sig)
                    self.assertQuietExit(program, timeout=5)
                    self.assertEqual(lock_files(), [], "the port's lock file outlived the program")


class DisplayEnding(ReceiverTest):
    def test_the_x_server_ending_while_reading_frees_the_port(self):
        program, window, receiver = reading_receiver(self)
        self.assertEqual(len(lock_files()), 1)
        harness.stop(self.display.xvfb)
        program.wait_exit(10)
        self.assertEqual(lock_files(), [], "the port's lock file outlived the program")
        _, err = program.output()
        self.assertNotIn("Sanitizer", err)


class PortAcrossUsers(ReceiverTest):
    """Root's run and an ordinary user's share the display and its buses."""

    display_options = {"bus_user": NOBODY}

    def test_a_port_that_root_used_opens_for_an_ordinary_user_next(self):
        for end in ("closed", "SIGTERM"):
            with self.subTest(root_run=end), self.one_run() as run:
                program, window, receiver = run(self.connect())
                if end == "closed":
                    program.close_window(window)
                else:
                    os.kill(program.proc.pid, signal.SIGTERM)
                self.assertQuietExit(program, timeout=5)
                # The sticky lock directory would keep a lock file of root's from
                # any other user: the user's run gets the port only because none
                # is left.
                program, window, _ = run(self.connect(receiver, user=NOBODY))
                receiver.send(sentence(FIXES[0][0]))
                self.wait_state(program, [self.state(program)[0][0],
                                          ("label", "Last updated: " + FIXES[0][3])],
                                what="the fix")
                program.close_window(window)
                self.assertQuietExit(program, timeout=5)
                self.assertEqual(lock_files(), [])


class ReadOnlyPort(ReceiverTest):
    """A port that its user may read but not write: root's device, readable by
    all."""

    display_options = {"bus_user": NOBODY}

    def test_a_port_the_user_may_only_read_is_read_and_never_written_to(self):
        program, window, listed, index = self.open_receiver_window(user=NOBODY)
        entry = listed[index]
        receiver = Receiver(entry.split(": ")[0], mode=0o644)
        self.addCleanup(receiver.close)
        pick(program, index)
        self.wait_state(program, [("label", "Connected to " + entry), ("label", WAITING)],
                        what="connected, the port opened for reading")
        # A u-blox's UBX first, which a port that may be written to answers at
        # once with a request for NMEA; then its NMEA.
        heard = []
        receiver.keep_sending(lambda second: ubx(0x01, 0x07, bytes(92)) if second < 2
                              else one_second(second), on_input=heard.append)
        self.wait_state(program, [("label", "Connected to " + entry),
                                  ("label", "Last updated: " + FIXES[0][3])], what="the fix")
        self.assertEqual(curl(), position_document(*FIXES[0][1:]))
        self.assertEqual(b"".join(heard), b"", "written to a port opened for reading")
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)
        self.assertEqual(lock_files(), [])


def main():
    harness.main_one_process_per_suite(__file__, (
        "ReceiverWindow", "LineSpeeds", "BinaryProtocols", "BusyPort", "Keyboard",
        "EndingBySignal", "DisplayEnding", "PortAcrossUsers", "ReadOnlyPort"))


if __name__ == "__main__":
    main()
