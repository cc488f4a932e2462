"""A mod pack served on 127.0.0.1 for the black-box tests: a manifest, its archives, and hooks that run when a path
is asked for (to change the pack or the game folder while the tool is working)."""

import hashlib
import http.server
import io
import json
import threading
import zipfile


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class PackServer:
    """Serves a manifest and its archives; records the paths asked for."""

    def __init__(self):
        self.routes = {}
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
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                sent, release = server.holds.get(self.path, (len(body), None))
                try:
                    self.wfile.write(body[:sent])
                    self.wfile.flush()
                    if release is not None:
                        release.wait(timeout=120)
                    self.wfile.write(body[sent:])
                except OSError:
                    pass  # the client went away meanwhile

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @property
    def manifest_url(self):
        return self.base + "/client/manifest.json"

    def hold(self, path, sent):
        """Makes the answers for `path` stop after `sent` bytes of the body until the returned event is set."""
        release = threading.Event()
        self.holds[path] = (sent, release)
        return release

    def publish(self, manifest):
        self.routes["/client/manifest.json"] = manifest if isinstance(manifest, bytes) else json.dumps(manifest).encode()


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
