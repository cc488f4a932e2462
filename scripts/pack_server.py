"""A mod pack served over plain HTTP on 127.0.0.1: the one server of the black-box tests, the demo and the benchmarks.

An answer's body comes from memory (`routes`: path -> bytes), from a file on disk (`files`: path -> file), or from the
folder given at the start (a path names the file at that place below it), looked up in that order. Files go out with
sendfile, so the server is not what limits a benchmark's client. Every path asked for is recorded; hooks run when a
path is asked for (to change the pack or the game folder while the tool is working), and holds stop an answer from
memory part-way until they are released.
"""

import hashlib
import http.server
import io
import json
import os
import threading
import urllib.parse
import zipfile
from pathlib import Path, PurePosixPath


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class PackServer:
    """Serves a manifest and its archives on a free port of 127.0.0.1 until closed."""

    def __init__(self, folder=None, keep_alive=False):
        """With `keep_alive`, answers in HTTP/1.1 and keeps each connection open for the client's next request, as a
        production server does; otherwise every answer closes its connection."""
        self.folder = Path(folder) if folder is not None else None
        self.routes = {}
        self.files = {}
        self.requests = []
        # path -> callable(count), run before the answer, with how many times the path was asked for so far
        self.hooks = {}
        # path -> (bytes, event): the answer's head and its first bytes go out, the rest once the event is set
        self.holds = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                hook = server.hooks.get(self.path)
                if hook:
                    hook(server.requests.count(self.path))
                body = server.routes.get(self.path)
                file = server.file_for(self.path) if body is None else None
                if body is None and file is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body) if file is None else file.stat().st_size))
                self.end_headers()
                try:
                    if file is None:
                        self.send_held(body, server.holds.get(self.path))
                    else:
                        self.send_file(file)
                except OSError:
                    pass  # the client went away meanwhile

            def send_held(self, body, hold):
                sent, release = hold or (len(body), None)
                self.wfile.write(body[:sent])
                self.wfile.flush()
                if release is not None:
                    release.wait(timeout=120)
                self.wfile.write(body[sent:])

            def send_file(self, file):
                self.wfile.flush()
                with open(file, "rb") as source:
                    size, offset = os.fstat(source.fileno()).st_size, 0
                    while offset < size:
                        sent = os.sendfile(self.connection.fileno(), source.fileno(), offset, size - offset)
                        if sent == 0:
                            break
                        offset += sent

            def log_message(self, *args):
                pass

        if keep_alive:
            Handler.protocol_version = "HTTP/1.1"
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    @property
    def manifest_url(self):
        return self.base + "/client/manifest.json"

    def file_for(self, request_path):
        """The file on disk that answers `request_path`, or None."""
        if request_path in self.files:
            return Path(self.files[request_path])
        if self.folder is None:
            return None
        relative = PurePosixPath(urllib.parse.unquote(urllib.parse.urlsplit(request_path).path).lstrip("/"))
        if ".." in relative.parts:
            return None
        file = self.folder.joinpath(*relative.parts)
        return file if file.is_file() else None

    def hold(self, path, sent):
        """Makes the answers for `path` stop after `sent` bytes of the body until the returned event is set."""
        release = threading.Event()
        self.holds[path] = (sent, release)
        return release

    def publish(self, manifest):
        body = manifest if isinstance(manifest, bytes) else json.dumps(manifest).encode()
        self.routes["/client/manifest.json"] = body


def archive(files, stored=()):
    """A ZIP archive of {name: bytes}; the names in `stored` are kept uncompressed, the others deflated. The same
    files always give the same bytes (fixed entry dates)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zipped:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            zipped.writestr(entry, data)
    return out.getvalue()
