"""The installed kit as a release engineer uses it: installed into a prefix of the test's own (or
unpacked from its .deb), then the consumer project under tests/kit/consumer configured and built
against it with a PATH that holds cmake, make, sh, osslsigncode and openssl only: no compiler, no
MinGW-w64, no resource compiler, no Wine."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("BOOTSTRAP_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("BOOTSTRAP_BUILD_DIR", ""))
CMAKE = os.environ.get("BOOTSTRAP_CMAKE", "cmake")
WORK_ROOT = Path(os.environ.get("BOOTSTRAP_TEST_WORK_DIR", tempfile.gettempdir()))
MANIFEST = Path(os.environ.get("BOOTSTRAP_PAYLOAD_MANIFEST_IN_USE", ""))
CONSUMER = SOURCE_DIR / "tests" / "kit" / "consumer"
PASSWORD_VARIABLE = "CONSUMER_SIGNING_PASSWORD"



def consumer_release_texts():
    """SUPPORT_EMAIL and RUNTIME_HELP_URL as the consumer project gives them."""
    texts = {}
    for line in (CONSUMER / "CMakeLists.txt").read_text(encoding="utf-8").splitlines():
        match = re.match(r'^    (SUPPORT_EMAIL|RUNTIME_HELP_URL) "(.*)"$', line)
        if match:
            texts[match.group(1)] = match.group(2)
    return texts


RELEASE_TEXTS = consumer_release_texts()

# What tests/kit/consumer/CMakeLists.txt asks for, as pack and verify take it.
VERSION_OPTIONS = [
    "--product-version", "3.14.159",
    "--company-name", 'Consumer Company; "Q" \\ $HOME',
    "--legal-copyright", "Copyright \u00a9 2026 Consumer Company",
    "--file-version-string", "3.14.159",
    "--product-version-string", "3.14 (kit test)",
    "--icon-language", "2057",
    "--support-email", RELEASE_TEXTS["SUPPORT_EMAIL"],
    "--runtime-help-url", RELEASE_TEXTS["RUNTIME_HELP_URL"],
]

# The configure's SOURCE_DATE_EPOCH of every consumer build, and pack's options that make the
# same setup from the installed stub (the setup's PE time stamp is that epoch).
TIME_STAMP = "1700000000"
PACK_OPTIONS = VERSION_OPTIONS + ["--time-stamp", TIME_STAMP]

# The installed files, relative to the prefix.
KIT_FILES = sorted([
    "bin/lumivane-payload",
    "share/lumivane-bootstrap/TesqarLumivaneSetupStub.exe",
    "share/lumivane-bootstrap/Bootstrap.manifest",
    "share/lumivane-bootstrap/PayloadResources.h",
    "lib/cmake/LumivaneBootstrap/LumivaneBootstrapConfig.cmake",
    "lib/cmake/LumivaneBootstrap/LumivaneBootstrapConfigVersion.cmake",
    "lib/cmake/LumivaneBootstrap/LumivaneBootstrapTargets.cmake",
    "lib/cmake/LumivaneBootstrap/LumivaneBootstrapTargets-release.cmake",
    "lib/cmake/LumivaneBootstrap/LumivaneSetup.cmake",
    "lib/cmake/LumivaneBootstrap/PayloadManifest.cmake",
    "lib/cmake/LumivaneBootstrap/PayloadRows.cmake",
    "lib/cmake/LumivaneBootstrap/PackBootstrapper.cmake",
    "lib/cmake/LumivaneBootstrap/Signing.cmake",
])


def work_folder(name):
    return Path(tempfile.mkdtemp(prefix=name + "-", dir=WORK_ROOT))


def run(command, **kwargs):
    """Runs `command`; fails with its output when it fails."""
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s: exit %d\n%s%s" % (" ".join(map(str, command)),
                                                     result.returncode, result.stdout,
                                                     result.stderr))
    return result


def install(prefix):
    run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix])
    return prefix


def installed_files(prefix):
    return sorted(str(path.relative_to(prefix)) for path in Path(prefix).rglob("*")
                  if not path.is_dir())


def tools_only_path(folder):
    """A folder holding links to the only programs a consumer build may use."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in ["cmake", "make", "sh", "osslsigncode", "openssl"]:
        found = shutil.which(CMAKE) if name == "cmake" else shutil.which(name)
        if found and not (folder / name).exists():
            (folder / name).symlink_to(found)
    return str(folder)


def consumer_environment(build, env_extra=None):
    tools = tools_only_path(build.parent / (build.name + "-tools"))
    env = {name: value for name, value in os.environ.items()
           if name not in ("MAKEFLAGS", PASSWORD_VARIABLE)}
    env.update(PATH=tools, SOURCE_DATE_EPOCH=TIME_STAMP)
    env.update(env_extra or {})
    return env


def build_consumer(prefix, build, options=(), env_extra=None, source=CONSUMER):
    """Configures and builds the consumer project (or a copy at `source`) against the kit in
    `prefix`; returns the setup it made."""
    env = consumer_environment(build, env_extra)
    run([CMAKE, "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + str(prefix),
         "-DPAYLOAD_MANIFEST=" + str(MANIFEST), *options], env=env)
    run([CMAKE, "--build", build], env=env)
    return build / "ConsumerSetup.exe"


def verify(tool, setup):
    """The installed tool's verify with the consumer's settings and its default application
    manifest (the installed copy)."""
    return subprocess.run([str(tool), "verify", "--quiet", str(setup), str(MANIFEST),
                           *VERSION_OPTIONS], capture_output=True, text=True)


def check_executable(setup):
    """The PE checks of the built bootstrapper, on a setup made from the kit."""
    return subprocess.run(["python3", str(SOURCE_DIR / "tests" / "pe" / "check_executable.py"),
                           "--executable", str(setup), "--payload-manifest", str(MANIFEST),
                           *VERSION_OPTIONS], capture_output=True, text=True)
