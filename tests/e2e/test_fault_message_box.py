"""Interactive mode in a real window: a fatal error shows one message box with the composed
report, the payload files stay while it is open, and OK ends the run with exit code 1 and the
files gone. Runs under an Xvfb display of its own; the screenshots stay in the work folder."""

import os
import re
import subprocess
import unittest
from pathlib import Path

from expected_texts import TEXTS
from test_fault_disk_full import space_for_files_before_archive
from test_fault_shared_temporary_directory import PAYLOAD
from wine import (BOOTSTRAP_EXECUTABLE, WORK_ROOT, SmallFilesystem, VirtualDisplay, WinePrefix,
                  fatal_report, run_directories, set_windows_version, snapshot, unpack_failure,
                  wait_for, windows_path)

CAPTION = TEXTS["FatalReportCaption"]
TOO_OLD = TEXTS["WindowsVersionRefusal"]
ARTIFACTS = Path(WORK_ROOT) / "message-box-screenshots"


ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text):
    """Undoes Wine's debugstr_w: \\n, \\r, \\t, \\\\, \\" and \\xNNNN."""
    return re.sub(r'\\(x[0-9a-fA-F]{4}|[nrt\\"])',
                  lambda m: ESCAPES.get(m.group(1)) or chr(int(m.group(1)[1:], 16)), text)


def shown_texts(trace):
    """The texts of the message boxes that Wine's msgbox trace channel logged, as far as the trace
    shows them (it cuts long texts short, and then says so with "..."), and whether it did."""
    pattern = r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"(\.\.\.)?'
    return [(unescape(match.group(1)), match.group(2) is not None)
            for match in re.finditer(pattern, trace)]


class MessageBox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.screen = VirtualDisplay("xdotool", "import")
        cls.display = cls.screen.name
        cls.prefix = WinePrefix("fault-message-box")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        cls.screen.close()

    def x(self, *command):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30)

    def find_box(self):
        found = self.x("xdotool", "search", "--name", CAPTION)
        return found.stdout.split()

    def run_until_box(self, temporary, name, while_open):
        """Starts an interactive run (no arguments), waits for its message box, calls
        `while_open`, takes a screenshot, presses OK, and returns the text on the box and the
        exit code."""
        self.prefix.set_machine_temporary_directory(temporary)
        process = subprocess.Popen(["wine", str(BOOTSTRAP_EXECUTABLE)],
                                   env=self.prefix.environment({"WINEDEBUG": "-all,trace+msgbox"}),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_for(lambda: self.find_box() != [], 60), "no message box")
            windows = self.find_box()
            self.assertEqual(len(windows), 1, windows)
            self.assertEqual(self.x("xdotool", "getwindowname", windows[0]).stdout.strip(),
                             CAPTION)
            while_open()
            screenshot = ARTIFACTS / (name + ".png")
            self.x("import", "-window", "root", str(screenshot))
            print("\nscreenshot of the message box:", screenshot)
            self.assertTrue(screenshot.is_file())
            self.assertIsNone(process.poll(), "the run ended while its box was open")
            self.x("xdotool", "key", "--window", windows[0], "Return")
            _, trace = process.communicate(timeout=60)
            texts = shown_texts(trace.decode("utf-8", "replace"))
        finally:
            if process.poll() is None:
                process.kill()
        self.assertEqual(self.find_box(), [])
        self.assertEqual(len(texts), 1, texts)
        return texts[0], process.returncode

    def assert_box_text(self, shown, message):
        # The box holds the report without the line end that standard error adds. The trace
        # shows its first 200-odd characters; the screenshot shows the rest.
        report = fatal_report(message).decode("utf-8").replace("\r\n", "\n")[:-1]
        text, cut_short = shown
        if cut_short:
            self.assertGreater(len(text), 150)
            self.assertEqual(text, report[:len(text)])
        else:
            self.assertEqual(text, report)

    def test_refused_windows_version(self):
        temporary = self.prefix.folder("old windows temp")
        set_windows_version(self.prefix, "win7")
        try:
            text, code = self.run_until_box(
                temporary, "windows-7",
                lambda: self.assertEqual(list(temporary.iterdir()), []))
        finally:
            set_windows_version(self.prefix, "win10")
        self.assertEqual(code, 1)
        self.assert_box_text(text, TOO_OLD)
        self.assertEqual(list(temporary.iterdir()), [])

    def test_unpack_failure_keeps_files_until_ok(self):
        free = space_for_files_before_archive()
        with SmallFilesystem(self.prefix.root / "small disk", free + 1024 * 1024) as disk:
            temporary = disk.mount_point
            disk.fill_until_free(free)
            before = snapshot(temporary)
            written = {}

            def files_still_there():
                directories = run_directories(temporary)
                self.assertEqual(len(directories), 1, directories)
                written["directory"] = directories[0]
                names = sorted(p.name for p in directories[0].iterdir())
                # The six files before the archive, and the archive begun with no byte in it.
                payload = list(PAYLOAD.values())
                self.assertEqual(names, sorted(p.name for p in payload[:7]))
                for source in payload[:6]:
                    self.assertEqual((directories[0] / source.name).read_bytes(),
                                     source.read_bytes())

            text, code = self.run_until_box(temporary, "disk-full", files_still_there)
            self.assertEqual(code, 1)
            archive = windows_path(written["directory"]).replace(
                "\\" + written["directory"].name, "/" + written["directory"].name)
            self.assert_box_text(text, unpack_failure(archive + "/" + list(PAYLOAD.values())[6].name))
            self.assertEqual(snapshot(temporary), before)


if __name__ == "__main__":
    unittest.main()
