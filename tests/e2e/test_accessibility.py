"""The program's windows as a screen reader meets them on the accessibility
bus: each window a window, each control named for what it is, and the pairing
link, a secret, nowhere on the bus (every program of the session can read it)."""

import harness
from harness import PHONE, USB, wait_for
from phone_helpers import decode

QR_NAME = "QR code to pair a phone: scan it with Tarnwick Mobile"


class Names(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        harness.add_dummy_lan()  # the pairing link then holds a LAN address

    def test_each_window_and_its_controls_read_as_what_they_are(self):
        seen = []
        for source in ("chooser", USB, PHONE):
            with self.subTest(source):
                program = self.start()
                window = program.wait_window() if source == "chooser" else program.choose(source)
                seen += [(source, role, node.name) for role, _, node in program.widgets()
                         if role in ("frame", "image", "combo box")]
                if source == PHONE:
                    links = wait_for(lambda: decode(program.screenshot(window)),
                                     what="a readable QR code")
                    token = links[0].rsplit("/", 1)[1]
                    self.assertEqual(program.texts_holding(token), [])
                program.close()
        self.assertEqual(seen, [
            ("chooser", "frame", "Tarnwick"),
            (USB, "frame", "Tarnwick"),
            (USB, "combo box", "Serial ports"),
            (PHONE, "frame", "Tarnwick"),
            (PHONE, "image", QR_NAME),
        ])


if __name__ == "__main__":
    harness.main()
