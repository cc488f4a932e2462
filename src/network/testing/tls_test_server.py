#!/usr/bin/env python3
"""HTTPS servers for the network tests, under a certificate authority made for this run with the openssl CLI.

Usage: tls_test_server.py FOLDER. Writes into FOLDER: root.pem (the test root) and other-root.pem (a root that signed
nothing here), then "ready" holding the ports of the servers on 127.0.0.1, in this order:
- "good": a certificate for the name localhost (Wine's WinHTTP matches no IP address) under the test root;
- "wrong-name": one for mods.kvr.example under the test root;
- "kept": the good certificate on a server that keeps each connection open for further requests;
- "redirect": the good certificate on a server that sends every request to http://127.0.0.1:1/m.json;
- "tls13-only": the good certificate on a server that accepts TLS 1.3 alone (the others take TLS 1.2 and 1.3).
Each connection to "good", "wrong-name", "redirect" or "tls13-only" adds one line to its NAME.log when it ends:
"request " and the request line, or "no request" when the client closed before sending one; "kept" logs "requests "
and the count.
Stops when a file named "stop" appears in FOLDER, or after ten minutes.
"""

import os
import socket
import ssl
import subprocess
import sys
import threading
import time

RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure"
KEPT_RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure"
REDIRECT_RESPONSE = (b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/m.json\r\nContent-Length: 0\r\n"
                     b"Connection: close\r\n\r\n")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    for name, subject in (("root", "KVR Test Root"), ("other-root", "KVR Other Root")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                "-days", "2", "-subj", "/CN=" + subject, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    for name, alt in (("good", "DNS:localhost"), ("wrong-name", "DNS:mods.kvr.example")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + alt.split(":", 1)[1], cwd=folder)
        with open(os.path.join(folder, name + ".ext"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=" + alt + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext", cwd=folder)


def read_request_line(connection):
    """The request line once the whole head has come (so that closing does not reset the connection), or None."""
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        piece = connection.recv(4096)
        if not piece:
            return None
        data += piece
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def serve(listener, context, log_path, response=RESPONSE):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        raw.settimeout(10)
        line = None
        try:
            with context.wrap_socket(raw, server_side=True) as connection:
                line = read_request_line(connection)
                if line is not None:
                    connection.sendall(response)
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()
        with open(log_path, "a") as log:
            log.write(("request " + line if line is not None else "no request") + "\n")


def serve_kept(listener, context, log_path):
    """Answers every request of a connection until the client closes it; logs how many there were."""
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=answer_kept, args=(raw, context, log_path), daemon=True).start()


def answer_kept(raw, context, log_path):
    # A client may leave its idle connection in a pool (Wine's WinHTTP keeps it past the session): the count is logged
    # once it has been quiet that long.
    raw.settimeout(2)
    count = 0
    try:
        with context.wrap_socket(raw, server_side=True) as connection:
            while read_request_line(connection) is not None:
                count += 1
                connection.sendall(KEPT_RESPONSE)
    except (OSError, ssl.SSLError):
        pass
    finally:
        raw.close()
    with open(log_path, "a") as log:
        log.write(f"requests {count}\n")


def serve_redirect(listener, context, log_path):
    serve(listener, context, log_path, REDIRECT_RESPONSE)


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    ports = []
    for name, certificate, server in (("good", "good", serve), ("wrong-name", "wrong-name", serve),
                                      ("kept", "good", serve_kept), ("redirect", "good", serve_redirect),
                                      ("tls13-only", "good", serve)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_3 if name == "tls13-only" else ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(os.path.join(folder, certificate + ".pem"), os.path.join(folder, certificate + ".key"))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports.append(listener.getsockname()[1])
        open(os.path.join(folder, name + ".log"), "w").close()
        threading.Thread(target=server, args=(listener, context, os.path.join(folder, name + ".log")),
                         daemon=True).start()
    with open(os.path.join(folder, "ready.part"), "w") as ready:
        ready.write(" ".join(str(port) for port in ports) + "\n")
    os.replace(os.path.join(folder, "ready.part"), os.path.join(folder, "ready"))
    end = time.monotonic() + 600
    while time.monotonic() < end and not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.1)


if __name__ == "__main__":
    main()
