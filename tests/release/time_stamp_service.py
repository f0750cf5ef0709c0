"""Time-stamp services of the tests' own, on loopback: an RFC 3161 service whose answers
`openssl ts -reply` makes with a throwaway time-stamping certificate (SHA-256 requests only),
one that takes the connection and never answers, and an address where nothing listens."""

import http.server
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

TSA_CONFIGURATION = """\
[ tsa ]
default_tsa = loopback_tsa

[ loopback_tsa ]
serial = {serial}
crypto_device = builtin
signer_cert = {certificate}
signer_key = {key}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class LoopbackHttpService:
    """An HTTP service on 127.0.0.1 that answers every POST with `reply(body)`, sent as
    `content_type` (a reply that fails with openssl's error: 500); a context manager that serves
    from a thread of its own while it is entered."""

    content_type = "application/octet-stream"

    def __init__(self):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._thread = None

    def reply(self, query):
        raise NotImplementedError

    def _handler(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                try:
                    answer = service.reply(query)
                except subprocess.CalledProcessError:
                    self.send_error(500)
                    return
                self.send_response(200)
                self.send_header("Content-Type", service.content_type)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *arguments):
                pass

        return Handler

    def __enter__(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


class TimeStampService(LoopbackHttpService):
    """An HTTP time-stamp service on 127.0.0.1. `certificate` is its certificate, which a
    verifier of its time stamps needs; `requests` lists the hash algorithm of every request it
    was sent, in order."""

    content_type = "application/timestamp-reply"

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.certificate = self.folder / "tsa-cert.pem"
        key = self.folder / "tsa-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", str(key), "-out", str(self.certificate), "-days", "30",
                        "-subj", "/CN=Loopback Test Time-Stamp Service",
                        "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-addext", "keyUsage=critical,digitalSignature"],
                       check=True, capture_output=True)
        serial = self.folder / "tsa-serial"
        serial.write_text("01\n")
        self.configuration = self.folder / "tsa.cnf"
        self.configuration.write_text(TSA_CONFIGURATION.format(
            serial=serial, certificate=self.certificate, key=key))
        self.requests = []
        self._lock = threading.Lock()
        super().__init__()

    @property
    def url(self):
        return "http://127.0.0.1:%d/tsa" % self._server.server_address[1]

    def reply(self, query):
        """The DER time-stamp response to the DER request `query`."""
        with self._lock, tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            request = Path(scratch) / "request.tsq"
            response = Path(scratch) / "response.tsr"
            request.write_bytes(query)
            shown = subprocess.run(["openssl", "ts", "-query", "-in", str(request), "-text"],
                                   capture_output=True, text=True)
            algorithm = [line.split(":", 1)[1].strip() for line in shown.stdout.splitlines()
                         if line.startswith("Hash Algorithm:")]
            self.requests.append(algorithm[0] if algorithm else "unreadable")
            subprocess.run(["openssl", "ts", "-reply", "-config", str(self.configuration),
                            "-queryfile", str(request), "-out", str(response)],
                           check=True, capture_output=True)
            return response.read_bytes()


class SilentService:
    """A listening socket on 127.0.0.1 that the kernel accepts connections for and that never
    reads or answers a request."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)

    @property
    def url(self):
        return "http://127.0.0.1:%d/tsa" % self._socket.getsockname()[1]

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self._socket.close()


def closed_url():
    """The URL of a loopback port where nothing listens (it was free a moment ago)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/tsa" % probe.getsockname()[1]
