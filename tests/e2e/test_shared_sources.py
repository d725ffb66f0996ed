"""The receiver window's sources beside its serial ports, with real peers in
the test's own network namespace: Debian's gpsd reading a pseudo-terminal
that replays a receiver, a TCP server such as a boat's multiplexer, and
datagrams to a UDP port such as a phone's forwarder sends."""

import fcntl
import os
import termios
import threading
import time

import harness
from harness import USB, cpu_seconds, placeholder, wait_for
from net_helpers import (GPSD_PORT, NETWORK, Gpsd, Pty, TcpServer, fill_network_dialog, fix_time,
                         network_dialog, second, udp_send)
from test_usb import NOBODY, WAITING, ReceiverTest
from usb_helpers import PROMPT, REFRESH, Receiver, curl, entries, pick, position_document

# gpsd's digits for 5130.77402 N, 00005.23591 W, and the program's own from NMEA.
GPSD_LAT, GPSD_LON = "51.512900333", "-0.087265167"
DATE_RE = r"\d{4}-\d\d-\d\d"
NMEA_LAT, NMEA_LON = "51.5129003", "-0.0872652"


class SharedSourceTest(ReceiverTest):
    def window(self, **options):
        program = self.start(**options)
        window = program.choose(USB)
        self.wait_state(program, self.idle(), what="idle")
        return program, window

    def listed(self, updated=WAITING, status="Not connected"):
        return [("label", status), ("label", updated), ("combo box", PROMPT),
                ("push button", REFRESH)]

    def connected(self, program, entry, updated=WAITING):
        self.wait_state(program, [("label", "Connected to " + entry), ("label", updated)],
                        what="connected")

    def no_spin(self, program, what):
        """Nothing runs for 3 s untouched, from 1 s on (the box being made)."""
        time.sleep(1)
        cpu = cpu_seconds(program.proc.pid)
        time.sleep(3)
        self.assertLess(cpu_seconds(program.proc.pid) - cpu, 0.1, f"CPU used {what}")

    def close_box(self, program):
        """OK pressed through the accessibility bus: a box in the place of the
        last one has the pointer over its button already, where a move of
        the pointer to it waits for a motion that never comes."""
        program.press(program.find("push button", "OK"))
        wait_for(lambda: self.state(program)[1] is None, what="the error box to close")

    def updated(self, program):
        """The text the `updated` label shows now."""
        return self.state(program)[0][1][1]

    def wait_served(self, document, what="the fix"):
        wait_for(lambda: curl() == document, 15, what=what)


class GpsdSource(SharedSourceTest):
    def test_gpsd_is_listed_while_it_answers_and_read_again_when_it_comes_back(self):
        receiver = Pty()
        self.addCleanup(receiver.close)
        program, window = self.window()
        self.assertFalse([e for e in entries(program) if e.startswith("gpsd://")])
        self.assertEqual(entries(program)[-1], NETWORK)

        gpsd = Gpsd(receiver.path)
        self.addCleanup(gpsd.close)
        program.press(program.find("push button", REFRESH))
        entry = f"gpsd://127.0.0.1:{GPSD_PORT}: gpsd, sharing {receiver.path}"
        try:
            wait_for(lambda: entry in entries(program), what="gpsd's entry")
        except AssertionError:
            self.fail(f"{entry} not in {entries(program)}")
        self.assertEqual(entries(program)[-2:], [entry, NETWORK])

        # No fix yet: connected, the placeholder served.
        fixes = threading.Event()
        receiver.keep_sending(lambda i: second(i, fix=fixes.is_set()))
        pick(program, entries(program).index(entry))
        self.connected(program, entry)
        time.sleep(3)
        self.assertEqual(self.state(program), ([("label", "Connected to " + entry),
                                                ("label", WAITING)], None))
        self.assertEqual(curl(), placeholder())

        # Fixes, with every digit gpsd gives.
        fixes.set()
        description = program.wait_text(lambda t: t.startswith("Last updated: "), "label",
                                     what="a fix")[len("Last updated: "):]
        self.assertRegex(description, rf"^{DATE_RE} 10:00:\d\d\.000 UTC$")
        self.wait_served(position_document(GPSD_LAT, GPSD_LON, description))

        # gpsd stops: the port's box and list, gpsd gone from it, no spin.
        gpsd.stop()
        last = curl()
        waiting = self.listed(self.updated(program),
                              f"Not connected: waiting for gpsd on 127.0.0.1:{GPSD_PORT} to come back")
        self.wait_box(program, waiting, f"Error reading from gpsd on 127.0.0.1:{GPSD_PORT}: "
                      "gpsd closed the connection; reading resumes when gpsd is back")
        self.assertNotIn(entry, entries(program))
        self.no_spin(program, "while gpsd is away")
        self.assertEqual(curl(), last)
        self.close_box(program)

        # gpsd back: read again without a pick, and without a box. The first
        # fix may come before the window is looked at.
        gpsd.start()
        program.wait_text(lambda t: t == "Connected to " + entry, "label", timeout=20,
                          what="connected again")
        wait_for(lambda: curl() != last, 15, what="a new fix")
        self.assertIsNone(self.state(program)[1])
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)


def exclusive(device):
    """Has the terminal refuse any further open but root's (TIOCEXCL) while
    its holders keep it open."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.ioctl(fd, termios.TIOCEXCL)
    finally:
        os.close(fd)


class PortHeldByGpsd(SharedSourceTest):
    """gpsd holds a receiver's port, as its udev rules have it do."""

    display_options = {"bus_user": NOBODY}

    def test_the_box_points_at_gpsds_entry(self):
        program, window = self.window(user=NOBODY)
        listed = entries(program)
        device = next(e for e in listed if e.startswith("/dev/ttyS")).split(": ")[0]
        receiver = Receiver(device)
        self.addCleanup(receiver.close)
        # What gpsd writes to probe the receiver is taken, as a receiver takes it.
        receiver.keep_sending(lambda i: second(i), on_input=lambda _: None)
        gpsd = Gpsd(device)
        self.addCleanup(gpsd.close)
        # The Debian 12 gpsd leaves the port open to others; a gpsd that holds
        # it exclusively, as serial programs do, is what the box is for.
        exclusive(device)
        pick(program, listed.index(next(e for e in listed if e.startswith(device + ": "))))
        entry = f"gpsd://127.0.0.1:{GPSD_PORT}: gpsd, sharing {device}"
        self.wait_box(program, self.listed(), f"Error reading from port {device}: ")
        text = self.state(program)[1][1]
        self.assertTrue(text.endswith(f"; gpsd (process {gpsd.proc.pid}) is running; gpsd shares "
                                      f'the receiver: pick its entry, "{entry}", in the list'),
                        text)
        self.close_box(program)
        self.assertIn(entry, entries(program))
        pick(program, entries(program).index(entry))
        wait_for(lambda: self.state(program)[0][0] == ("label", "Connected to " + entry), 15,
                 what="connected through gpsd")
        wait_for(lambda: f"<coordinates>{GPSD_LON},{GPSD_LAT},0".encode() in curl(), 15,
                 what="gpsd's fix")
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)


class NetworkSource(SharedSourceTest):
    def problem(self, program):
        return program.wait_text(lambda t: t.startswith('"') or t.startswith("The port") or
                                 t.startswith("Type"), "label", what="the dialog's problem")

    def test_a_tcp_server_gives_fixes_and_is_tried_again_when_it_closes_or_refuses(self):
        connections = []

        def serve(client):
            # Each connection its own seconds, cut mid-sentence across segments.
            n = 10 * len(connections)
            connections.append(client)
            data = b"".join(second(n + i) for i in range(3))
            for at in range(0, len(data), 97):
                yield data[at:at + 97]
                time.sleep(0.01)
        server = TcpServer(serve)
        self.addCleanup(server.close)
        program, window = self.window()
        network_dialog(program)

        fill_network_dialog(program, host="my boat", port="10110")
        self.assertEqual(self.problem(program), '"my boat" is not a host name or an IP address: '
                         'type one such as 192.168.4.1 or gateway.local.')
        fill_network_dialog(program, host="127.0.0.1", port="70000")
        self.assertEqual(self.problem(program),
                         "The port is a number from 1 to 65535 (NMEA 0183's own is 10110).")
        fill_network_dialog(program, port=str(server.port))
        shown = f"127.0.0.1:{server.port}"
        self.connected(program, "NMEA over TCP from " + shown, "Last updated: " + fix_time(2))
        self.assertEqual(curl(), position_document(NMEA_LAT, NMEA_LON, fix_time(2)))

        # The server closes: the box, and the worker connects again by itself.
        server.drop_clients()
        self.wait_box(program, self.listed("Last updated: " + fix_time(2),
                                           "Not connected: the server closed the connection; "
                                           f"trying {shown} again in 1 second"),
                      f"Error reading from {shown}: the server closed the connection; "
                      "Tarnwick keeps trying to connect")
        self.close_box(program)
        self.connected(program, "NMEA over TCP from " + shown, "Last updated: " + fix_time(12))
        self.assertEqual(curl(), position_document(NMEA_LAT, NMEA_LON, fix_time(12)))

        # Gone for good: refused, tried again less and less often, no spin.
        server.close()
        wait_for(lambda: (box := self.state(program)[1]) and box[1].startswith(
            f"Error reading from {shown}: the server closed the connection"), 15, what="the box")
        self.close_box(program)
        refused = ("Not connected: the server refused the connection (nothing listens on that "
                   f"port); trying {shown} again in ")
        # Two tries in turn, the second after a longer wait.
        seen = []

        def two_waits():
            status = self.state(program)[0][0][1]
            if status.startswith(refused) and status not in seen:
                seen.append(status)
            return len(seen) >= 2
        wait_for(two_waits, 30, interval=0.2, what="two refusals")
        first, then = (int(s[len(refused):].split()[0]) for s in seen[:2])
        self.assertEqual(then, 2 * first, seen)
        self.no_spin(program, "while refused")
        self.assertEqual(server.heard, b"", "written to a network source")
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)

    def test_a_silent_server_and_an_unreachable_one_are_told_apart(self):
        silent = TcpServer()
        self.addCleanup(silent.close)
        program, window = self.window()
        network_dialog(program)
        fill_network_dialog(program, host="127.0.0.1", port=str(silent.port))
        shown = f"127.0.0.1:{silent.port}"
        self.connected(program, "NMEA over TCP from " + shown)
        self.wait_state(program, self.listed(WAITING, f"Connected to {shown}, which has sent "
                                             "nothing for 10 seconds; still waiting for it"),
                        what="the silence told", timeout=20)

        # Another pick ends that worker; this namespace has no route out.
        network_dialog(program)
        fill_network_dialog(program, host="10.254.254.254", port="10110")
        self.wait_box(program, self.listed(WAITING, self.state(program)[0][0][1]),
                      "Error reading from 10.254.254.254:10110: the server cannot be reached "
                      "from this computer (Network is unreachable); Tarnwick keeps trying")
        wait_for(lambda: silent.ended == 1, 10, what="the first worker to let go of the server")
        self.close_box(program)
        self.assertEqual(silent.heard, b"", "written to a network source")
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)

    def test_a_udp_port_takes_datagrams_of_any_cut_and_a_flood_of_garbage_costs_no_fix(self):
        program, window = self.window()
        network_dialog(program)
        fill_network_dialog(program, port="10110", udp=True)
        self.connected(program, "NMEA over UDP port 10110, from any device on the network")
        # Several sentences in one datagram; one sentence cut across two.
        udp_send(10110, second(0))
        whole = second(1)
        udp_send(10110, whole[:150], whole[150:])
        self.wait_served(position_document(NMEA_LAT, NMEA_LON, fix_time(1)))
        good = curl()

        # Random bytes, a megabyte a second for 3 s, from another sender.
        start, cpu = time.monotonic(), cpu_seconds(program.proc.pid)
        sent = 0
        while time.monotonic() - start < 3:
            udp_send(10110, *(os.urandom(1024) for _ in range(100)))
            sent += 100
            time.sleep(0.1)
        share = (cpu_seconds(program.proc.pid) - cpu) / (time.monotonic() - start)
        # A spin takes a whole core. Reading the flood costs the release build
        # about a hundredth of one, the sanitizers' build a third.
        self.assertLess(share, 0.6, f"the program's share of a core under {sent} datagrams")
        self.no_spin(program, "after the flood")
        self.assertEqual(curl(), good)
        self.assertEqual(self.state(program)[0][1], ("label", "Last updated: " + fix_time(1)))
        udp_send(10110, second(2))
        self.wait_served(position_document(NMEA_LAT, NMEA_LON, fix_time(2)))
        program.close_window(window)
        self.assertQuietExit(program, timeout=5)


def main():
    harness.main_one_process_per_suite(__file__, ("GpsdSource", "PortHeldByGpsd", "NetworkSource"))


if __name__ == "__main__":
    main()
