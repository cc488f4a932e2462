"""Standard output: each line reaches the reader when it ends, and a report that cannot be written fails the run."""

import os
import socket
import subprocess
import threading

import pytest

from conftest import BANNER, read_until, text

FETCHING = "Recuperation de la liste actuelle du serveur...\n"


class SilentServer:
    """Accepts connections on 127.0.0.1 and answers nothing until released; then closes them."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/client/manifest.json"
        self.connected = threading.Event()
        self.released = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        connection, _ = self.listener.accept()
        self.connected.set()
        self.released.wait()
        connection.close()

    def release(self):
        self.released.set()
        self.listener.close()


def test_lines_are_on_screen_while_the_server_has_not_answered(tool, game):
    server = SilentServer()
    process = subprocess.Popen(
        tool.runner + [tool.binary, "--game-dir", tool.path(game), "--check", "--manifest-url", server.url,
                       "--allow-local-http"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        shown = read_until(process.stdout, FETCHING)
        answered = server.released.is_set()
    finally:
        server.release()
        rest, errors = process.communicate(timeout=60)
    assert not answered
    assert text(shown) == BANNER + f"Valheim : {tool.canonical(game)}\n" + FETCHING
    assert rest == b""
    assert process.returncode == 1
    assert text(errors).startswith("\nERREUR : ")


OUTPUT_ERROR = "\nERREUR : Ecriture sur la sortie standard impossible: {} (os error {})\n"


@pytest.mark.parametrize("args", [["--version"], ["--help"], ["--check", "--manifest-url", "http://127.0.0.1:9/m",
                                                              "--allow-local-http", "--game-dir"]], ids=" ".join)
@pytest.mark.parametrize("output", ["full", "closed"])
def test_report_that_cannot_be_written_fails(tool, game, args, output):
    if tool.windows:
        pytest.skip("/dev/full and a closed descriptor are Linux's")
    if args[-1] == "--game-dir":
        args = args + [tool.path(game)]
    if output == "full":
        with open("/dev/full", "wb") as full:
            result = subprocess.run([tool.binary, *args], stdin=subprocess.DEVNULL, stdout=full,
                                    stderr=subprocess.PIPE)
        expected = OUTPUT_ERROR.format("No space left on device", 28)
    else:
        result = subprocess.run([tool.binary, *args], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=lambda: os.close(1))
        expected = OUTPUT_ERROR.format("Bad file descriptor", 9)
    assert result.returncode == 1
    assert text(result.stderr) == expected
