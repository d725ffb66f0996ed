"""The track and its record in the real program: a receiver's fixes and a
tracking app's reports as the track document that GDAL reads, gaps as gaps,
the current document unchanged beside it; the GPX record as GDAL's GPX driver
and gpxpy read it, after a SIGKILL at many moments, on a full file system and
in a read-only folder."""

import os
import random
import re
import subprocess
import tempfile
import time

import gpxpy

import harness
from harness import PHONE, RECORD, fetch, wait_for
from phone_helpers import Lan
from test_usb import ReceiverTest
from usb_helpers import Receiver, entries, pick, position_document, sentence, today

DAY, DATE = today()
DEFAULT_NAME = re.compile(r"^Tarnwick \d{4}-\d\d-\d\d \d\d-\d\d\.gpx$")
STOP = ("push button", "Stop recording")


def fix(i):
    """The i-th fix of a walk north, 11 m and a tenth of a second apart: its
    RMC sentence, and its latitude and longitude as the program writes them."""
    minutes = 30.0 + i * 0.006
    clock = f"10{i // 600 % 60:02d}{i // 10 % 60:02d}.{i % 10}0"
    rmc = f"GNRMC,{clock},A,51{minutes:08.5f},N,00005.23591,W,0.1,,{DAY},,,A,V"
    description = f"{DATE} {clock[0:2]}:{clock[2:4]}:{clock[4:]} UTC"
    return sentence(rmc), f"{51 + minutes / 60:.7f}", "-0.0872652", description


def ogr_geometry(data, suffix=".kml", layer=None):
    """The geometries GDAL reads from `data`, in the driver its name picks,
    as WKT."""
    with tempfile.NamedTemporaryFile(suffix=suffix) as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["ogrinfo", "-ro", "-al" if layer is None else "-q", f.name,
                              *([layer] if layer else [])], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"^\s*((?:MULTI)?LINESTRING \(.*\)|POINT \(.*\))\s*$", out, re.M)


def lines_of(wkt):
    """[[(lon, lat), ...], ...] of a LINESTRING or MULTILINESTRING."""
    return [[tuple(float(v) for v in p.split()) for p in part.split(",")]
            for part in re.findall(r"\(([^()]*)\)", wkt)]


def read_gpx(path):
    with open(path, encoding="utf-8") as f:
        return gpxpy.parse(f)


class Recording:
    """What the tests do with the window's record control."""

    @staticmethod
    def start_recording(program, path):
        import pyatspi
        button = program.find(*RECORD)
        assert button.getState().contains(pyatspi.STATE_FOCUSABLE), "the keyboard reaches it"
        program.press(button)
        name = wait_for(lambda: next((node for role, text, node in program.widgets()
                                      if text == "File name:" and role != "label"), None),
                        what="the save dialog's file name")
        shown = name.queryText().getText(0, -1)
        assert DEFAULT_NAME.match(shown), f"the default name {shown!r}"
        name.queryEditableText().setTextContents(path)
        program.press(program.find("push button", "Save"))

    @staticmethod
    def wait_recording(program, path):
        program.find("label", "Recording the track to " + path)
        program.find(*STOP)


class Receiving(ReceiverTest, Recording):
    def connect_and_record(self, path):
        program, window, receiver = self.connect()
        self.start_recording(program, path)
        self.wait_recording(program, path)
        return program, window, receiver

    def test_the_track_and_its_record_with_a_gap_where_the_port_changed(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        path = os.path.join(folder, "walk.gpx")
        program, window, receiver = self.connect_and_record(path)
        # Before the first fix: a document GDAL opens, its line still empty.
        self.assertEqual(ogr_geometry(fetch("/tarnwick-track.kml")[2]), [])
        fixes = [fix(i) for i in range(20)]
        for data, *_ in fixes:
            receiver.send(data)
        wait_for(lambda: len(lines_of(ogr_geometry(fetch("/tarnwick-track.kml")[2])[0])[0]) == 20
                 if ogr_geometry(fetch("/tarnwick-track.kml")[2]) else False,
                 what="20 points in the track")
        [line] = ogr_geometry(fetch("/tarnwick-track.kml")[2])
        self.assertTrue(line.startswith("LINESTRING"), line)
        self.assertEqual(lines_of(line), [[(float(lon), float(lat)) for _, lat, lon, _ in fixes]])
        # The current document is the last fix's, byte for byte.
        self.assertEqual(fetch("/tarnwick.kml")[2], position_document(*fixes[-1][1:]))

        # The receiver unplugged and plugged in again: a new line, a new segment.
        device = receiver.device
        receiver.unplug()
        wait_for(lambda: (self.state(program)[1] or ("", ""))[1].startswith("Error reading from port"),
                 what="the error box of the unplug")
        self.close_box(program)
        receiver.close()
        receiver = Receiver(device)
        self.addCleanup(receiver.close)
        pick(program, next(i for i, e in enumerate(entries(program)) if e.startswith(device + ":")))
        wait_for(lambda: any(t.startswith("Connected to") for t in program.texts("label")),
                 what="connected again")
        later = [fix(i) for i in range(20, 25)]
        for data, *_ in later:
            receiver.send(data)

        def two_lines():
            found = ogr_geometry(fetch("/tarnwick-track.kml")[2])
            return found and len(lines_of(found[0])) == 2 and len(lines_of(found[0])[1]) == 5 \
                and found[0]
        multi = wait_for(two_lines, what="a second line of 5 points")
        self.assertTrue(multi.startswith("MULTILINESTRING"), multi)
        self.assertEqual(lines_of(multi)[1], [(float(lon), float(lat)) for _, lat, lon, _ in later])

        # Every point is in the file while it records, written through.
        def recorded():
            gpx = read_gpx(path)
            return sum(len(s.points) for t in gpx.tracks for s in t.segments) == 25 and gpx
        gpx = wait_for(recorded, what="25 points in the record")
        [track] = gpx.tracks
        self.assertEqual([len(s.points) for s in track.segments], [20, 5])
        first = track.segments[0].points[0]
        self.assertEqual((f"{first.latitude:.7f}", f"{first.longitude:.7f}"), fixes[0][1:3])
        self.assertEqual(first.time.utcoffset().total_seconds(), 0)
        self.assertEqual(first.time.strftime("%Y-%m-%d %H:%M:%S.%f")[:-4] + " UTC", fixes[0][3])

        # Stopped with the same control; GDAL's GPX driver reads it whole.
        program.press(program.find(*STOP))
        program.find("label", "Track saved to " + path)
        program.find(*RECORD)
        with open(path, "rb") as f:
            data = f.read()
        [tracks] = ogr_geometry(data, ".gpx", "tracks")
        self.assertEqual([len(line) for line in lines_of(tracks)], [20, 5])
        self.assertEqual(len(ogr_geometry(data, ".gpx", "track_points")), 25)
        program.close_window(window)
        program.wait_exit()
        self.assertEqual(read_gpx(path).get_track_points_no(), 25)

    def test_a_kill_at_any_moment_leaves_a_whole_file(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        moments = random.Random(32).sample([m / 10 for m in range(0, 30)], 20)
        for n, moment in enumerate(moments):
            with self.subTest(moment=moment), self.one_run() as run:
                path = os.path.join(folder, f"kill-{n}.gpx")
                program, _, receiver = run(self.connect_and_record(path))
                sent = []
                started = time.monotonic()
                i = 0
                while time.monotonic() - started < moment:
                    data, lat, _, _ = fix(i)
                    receiver.send(data)
                    sent.append((time.monotonic(), lat))
                    i += 1
                    time.sleep(0.01)
                killed = time.monotonic()
                program.proc.kill()
                program.proc.wait()
                gpx = read_gpx(path)  # whole, or this raises
                points = [f"{p.latitude:.7f}" for p in gpx.walk(only_points=True)]
                self.assertEqual(points, [lat for _, lat in sent[:len(points)]], "in order")
                self.assertGreaterEqual(len(points), sum(at < killed - 1 for at, _ in sent),
                                        "every point sent a second before the kill")
                with open(path, "rb") as f:
                    self.assertEqual(len(ogr_geometry(f.read(), ".gpx", "track_points")),
                                     len(points))

    def test_a_full_disk_and_a_read_only_folder_bring_the_box(self):
        small = tempfile.mkdtemp()
        read_only = tempfile.mkdtemp()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tarnwick-small", small],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", small])
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tarnwick-ro", read_only], check=True)
        self.addCleanup(subprocess.run, ["umount", read_only])

        program, window, receiver = self.connect()
        path = os.path.join(read_only, "walk.gpx")
        self.start_recording(program, path)
        self.wait_box(program, [("label", program.texts("label")[0]), ("label", "Waiting for location")],
                      f"Tarnwick cannot record the track in {path}: Read-only file system.")
        self.close_box(program)
        program.find(*RECORD)

        path = os.path.join(small, "full.gpx")
        self.start_recording(program, path)
        self.wait_recording(program, path)
        i = 0
        def box():
            nonlocal i
            for _ in range(50):
                receiver.send(fix(i)[0])
                i += 1
            return next((t for r, t, _ in program.widgets()
                         if r == "label" and t.startswith("Tarnwick stopped recording")), None)
        message = wait_for(box, 60, what="the error box")
        self.assertEqual(message, "Tarnwick stopped recording the track: it could not write to "
                         f"{path} (No space left on device). What was recorded until then is "
                         "kept in the file.")
        self.close_box(program)
        program.find("label", "Recording stopped; what was recorded is in " + path)
        program.find(*RECORD)
        recorded = read_gpx(path).get_track_points_no()
        self.assertGreater(recorded, 100)
        # The feed and the track go on.
        for data, *_ in [fix(i + k) for k in range(3)]:
            receiver.send(data)
        last = fix(i + 2)
        wait_for(lambda: fetch("/tarnwick.kml")[2] == position_document(*last[1:]),
                 what="the feed after the full disk")
        self.assertIn(f"-0.0872652,{last[1]}".encode(), fetch("/tarnwick-track.kml")[2])
        self.assertEqual(read_gpx(path).get_track_points_no(), recorded)


def owntracks(token, lat, lon, seconds):
    """OwnTracks' location report as the app posts it."""
    body = (f'{{"_type":"location","lat":{lat},"lon":{lon},"tst":{seconds},"tid":"an"}}').encode()
    return (f"POST /{token} HTTP/1.1\r\nHost: 10.200.44.1:8888\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
            ).encode() + body


class Reporting(harness.ProgramTest):
    def test_a_tracking_apps_reports_and_a_companion_document_join_the_track(self):
        from test_phone import AT_NOON, PairingTest
        lan = Lan()
        self.addCleanup(lan.close)
        program = self.start()
        window = program.choose(PHONE)
        ip, token = PairingTest.read_link(self, program, window)
        now = int(time.time())
        sent = [(round(52.5162746 + k * 0.001, 7), 13.3777041) for k in range(3)]
        for k, (lat, lon) in enumerate(sent):
            self.assertEqual(lan.send(ip, owntracks(token, lat, lon, now + k))[0], 200)
        [line] = ogr_geometry(fetch("/tarnwick-track.kml")[2])
        self.assertEqual(lines_of(line), [[(lon, lat) for lat, lon in sent]])
        # The companion app's document: served as it is, its Point on the track.
        request = (f"POST /{token} HTTP/1.1\r\nHost: {ip}:8888\r\n"
                   f"Content-Length: {len(AT_NOON)}\r\n\r\n{AT_NOON}").encode()
        self.assertEqual(lan.send(ip, request)[0], 200)
        self.assertEqual(fetch("/tarnwick.kml")[2], AT_NOON.encode())
        [line] = ogr_geometry(fetch("/tarnwick-track.kml")[2])
        self.assertEqual(lines_of(line)[-1][-1], (-0.5, 51.0))


if __name__ == "__main__":
    harness.main_one_process_per_suite(__file__, ["Receiving", "Reporting"])
