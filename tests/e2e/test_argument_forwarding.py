"""Every argument vector given to the bootstrapper reaches the installer unchanged, as the C
runtime and as CommandLineToArgvW parse the installer's command line."""

import json
import random
import unittest

from wine import (BOOTSTRAP_EXECUTABLE, SILENT_SWITCH, PrefixTestCase, windows_path)

PIECES = [" ", "\t", '"', '""', "\\", "\\\\", '\\"', '\\\\"', "a", "b c", "ü", "日本",
          "Привет", "--acceptEulaAndAutoInstall", "/quiet", "=", "%PATH%", "&", "|", "^"]


def generated_vectors(count, seed=20261231):
    generator = random.Random(seed)
    vectors = []
    for _ in range(count):
        vector = []
        for _ in range(generator.randint(1, 6)):
            vector.append("".join(generator.choice(PIECES)
                                  for _ in range(generator.randint(0, 5))))
        vector.insert(generator.randint(0, len(vector)), SILENT_SWITCH)
        vectors.append(vector)
    return vectors


FIXED_VECTORS = [
    [SILENT_SWITCH, "ends in a backslash\\", "next"],
    [SILENT_SWITCH, 'say "hi"', '"', '\\"', ""],
    [SILENT_SWITCH, "C:\\Program Files\\", "\\\\server\\share\\\\", "tab\there"],
]


class ArgumentForwarding(PrefixTestCase):
    prefix_name = "arguments"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.temporary = cls.prefix.folder("temp")
        cls.prefix.set_machine_temporary_directory(cls.temporary)

    def test_vectors_arrive_unchanged(self):
        report = self.prefix.root / "installer.json"
        for number, vector in enumerate(FIXED_VECTORS + generated_vectors(9)):
            with self.subTest(number=number, vector=vector):
                report.unlink(missing_ok=True)
                result = self.prefix.run_direct(
                    BOOTSTRAP_EXECUTABLE, vector,
                    env={"LUMIVANE_DEMO_REPORT": windows_path(report)})
                self.assertEqual(result.returncode, 0)
                seen = json.loads(report.read_text(encoding="utf-8"))
                self.assertEqual(seen["crtArgv"][1:], vector)
                self.assertEqual(seen["shellArgv"][1:], vector)
        self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
