"""A property of the forwarded command line: whatever argument vector the bootstrapper gets, the
installer's C runtime and CommandLineToArgvW both split its command line back into that vector.
Many generated vectors are joined into a few long ones, so that a handful of runs covers them."""

import os
import random
import unittest

from wine import (BOOTSTRAP_EXECUTABLE, SILENT_SWITCH, PrefixTestCase, read_json, windows_path)

SEED = int(os.environ.get("BOOTSTRAP_ARGUMENT_SEED", "3"))
RUNS = 6
VECTORS_PER_RUN = 40
# Pieces that the Windows quoting rules treat specially, and some that they do not.
PIECES = [" ", "  ", "\t", '"', '""', '"""', "\\", "\\\\", "\\\\\\", '\\"', '\\\\"', '\\\\\\"',
          '"\\', "a", "b c", "x\\y", "C:\\Program Files\\", "ü", "é", "日本語", "Привет", "😀",
          "\u00a0", "/quiet", "-", "--", "=", "%TEMP%", "&", "|", "^", "<", ">", "'", ";", ","]
# Near the switch but not it: only the exact, whole argument selects silent mode.
LOOKALIKES = ["--accepteulaandautoinstall", "--acceptEulaAndAutoInstall ", " --acceptEulaAndAutoInstall",
              "--acceptEulaAndAutoInstall=1", '"--acceptEulaAndAutoInstall"', "/acceptEulaAndAutoInstall"]


def generated_argument(generator):
    roll = generator.random()
    if roll < 0.08:
        return ""
    if roll < 0.14:
        return generator.choice(LOOKALIKES)
    if roll < 0.18:
        return SILENT_SWITCH
    text = "".join(generator.choice(PIECES) for _ in range(generator.randint(1, 6)))
    if generator.random() < 0.25:
        text += "\\" * generator.randint(1, 4)  # trailing backslashes before the closing quote
    return text


def generated_vectors(generator):
    return [[generated_argument(generator) for _ in range(generator.randint(1, 5))]
            for _ in range(VECTORS_PER_RUN)]


class ArgumentProperty(PrefixTestCase):
    prefix_name = "fault-arguments"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.temporary = cls.prefix.folder("temp")
        cls.prefix.set_machine_temporary_directory(cls.temporary)

    def test_generated_vectors_arrive_unchanged(self):
        generator = random.Random(SEED)
        report = self.prefix.root / "installer.json"
        for run in range(RUNS):
            vectors = generated_vectors(generator)
            # Every run is a silent one; the switch stands somewhere among the others.
            joined = [argument for vector in vectors for argument in vector]
            joined.insert(generator.randint(0, len(joined)), SILENT_SWITCH)
            with self.subTest(seed=SEED, run=run):
                report.unlink(missing_ok=True)
                result = self.prefix.run_direct(
                    BOOTSTRAP_EXECUTABLE, joined,
                    env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
                self.assertEqual(result.returncode, 0, result.stderr)
                seen = read_json(report)
                self.assertIsNotNone(seen, "the installer was not started")
                self.assertEqual(seen["crtArgv"][1:], joined)
                self.assertEqual(seen["shellArgv"][1:], joined)
        self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
