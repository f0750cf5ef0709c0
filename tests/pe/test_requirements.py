"""The rules the PE checks hold the built executable to, on images' parts made by hand: the
application manifest's content, and the Windows version of every function it imports."""

import unittest
from pathlib import Path

from check_executable import manifest_problems
from windows_api_versions import function_problems

COMMITTED = (Path(__file__).resolve().parents[2] / "bootstrap" / "resources"
             / "Bootstrap.manifest").read_bytes()


def edited(old, new):
    assert old in COMMITTED, old
    return COMMITTED.replace(old, new)


class ManifestRules(unittest.TestCase):
    def test_committed_manifest_passes(self):
        self.assertEqual(manifest_problems(COMMITTED), [])
        # Single quotes and other blanks inside the declaration are the same declaration.
        self.assertEqual(manifest_problems(edited(
            b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
            b"<?xml version='1.0'  encoding='utf-8' standalone='yes' ?>")), [])

    def test_every_departure_is_named(self):
        cases = [
            ("elevation asked for", edited(b"asInvoker", b"requireAdministrator"),
             "'level': 'requireAdministrator'"),
            ("highest available", edited(b"asInvoker", b"highestAvailable"),
             "'level': 'highestAvailable'"),
            ("access to higher windows", edited(b'uiAccess="false"', b'uiAccess="true"'),
             "'uiAccess': 'true'"),
            ("no uiAccess", edited(b' uiAccess="false"', b""), "has the attributes"),
            ("LF line ends", COMMITTED.replace(b"\r\n", b"\n"), "CR LF"),
            ("one bare LF", COMMITTED.replace(b"\r\n", b"\n", 1), "CR LF"),
            ("a bare CR", COMMITTED.replace(b"\r\n", b"\r", 1), "CR LF"),
            ("no declaration", COMMITTED[COMMITTED.index(b"<assembly"):], "XML declaration"),
            ("not standalone", edited(b'standalone="yes"', b'standalone="no"'),
             "XML declaration"),
            ("a byte-order mark", b"\xef\xbb\xbf" + COMMITTED, "XML declaration"),
            ("not UTF-8", edited(b"asInvoker", b"as\xffInvoker"), "not UTF-8"),
            ("supported systems declared", edited(
                b"</assembly>",
                b'  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"/>\r\n'
                b"</assembly>"), "compatibility"),
            ("an application element beside trustInfo", edited(
                b"  </trustInfo>",
                b"  </trustInfo>\r\n  <application/>"), "application"),
            ("a second assembly", COMMITTED + b'<assembly xmlns="urn:schemas-microsoft-com:'
             b'asm.v1" manifestVersion="1.0"/>\r\n', "not one well-formed XML element"),
            ("another manifest version", edited(b'manifestVersion="1.0"',
                                                b'manifestVersion="2.0"'), "manifestVersion"),
            ("trustInfo of the old namespace", edited(b"asm.v3", b"asm.v2"), "asm.v2"),
            ("text in an element", edited(b"<security>", b"<security>x"), "holds text"),
            ("a second request", edited(
                b'uiAccess="false"/>',
                b'uiAccess="false"/>\r\n<requestedExecutionLevel level="asInvoker" '
                b'uiAccess="false"/>'), "expected only"),
        ]
        for name, manifest, expected in cases:
            with self.subTest(name):
                problems = manifest_problems(manifest)
                self.assertTrue(problems, "accepted")
                self.assertIn(expected, " ".join(problems))


class FunctionVersions(unittest.TestCase):
    def test_each_function_against_windows_vista(self):
        cases = [
            (("KERNEL32.dll", "CreateFileW"), None),
            (("kernel32.dll", "GetTickCount64"), None),  # Vista itself
            (("advapi32.dll", "CheckTokenMembership"), None),
            (("msvcrt.dll", "_wstat64"), None),
            (("KERNEL32.dll", "SetThreadErrorMode"), "first came with Windows 7"),
            (("kernel32.dll", "SetDefaultDllDirectories"), "first came with Windows 8"),
            (("kernel32.dll", "GetNumaNodeProcessorMaskEx"), "is not in the table"),
            # Known, but from another library.
            (("user32.dll", "CloseHandle"), "user32.dll!CloseHandle is not in the table"),
            (("ws2_32.dll", 115), "by ordinal 115"),
        ]
        for function, expected in cases:
            with self.subTest(function=function):
                problems = function_problems([function])
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])


if __name__ == "__main__":
    unittest.main()
