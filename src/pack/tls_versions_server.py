#!/usr/bin/env python3
"""HTTPS servers that differ only in the TLS versions they accept, for the TLS 1.2 check of `kvr-pack verify`.

Usage: tls_versions_server.py FOLDER. Makes a self-signed certificate for localhost with the openssl CLI, starts two
servers on 127.0.0.1, one accepting TLS 1.2 and 1.3, one TLS 1.3 only, and writes their ports to FOLDER/ready in that
order. Every request gets a small 200 response. Stops when a file named "stop" appears in FOLDER, or after ten
minutes.
"""

import os
import socket
import ssl
import subprocess
import sys
import threading
import time

RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"


def serve(listener, context):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        raw.settimeout(10)
        try:
            with context.wrap_socket(raw, server_side=True) as connection:
                data = b""
                while b"\r\n\r\n" not in data:
                    piece = connection.recv(4096)
                    if not piece:
                        break
                    data += piece
                if data:
                    connection.sendall(RESPONSE)
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()


def main():
    folder = sys.argv[1]
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                    "cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ports = []
    for minimum in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = minimum
        context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports.append(listener.getsockname()[1])
        threading.Thread(target=serve, args=(listener, context), daemon=True).start()
    with open(os.path.join(folder, "ready.part"), "w") as ready:
        ready.write(" ".join(str(port) for port in ports) + "\n")
    os.replace(os.path.join(folder, "ready.part"), os.path.join(folder, "ready"))
    end = time.monotonic() + 600
    while time.monotonic() < end and not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.1)


if __name__ == "__main__":
    main()
