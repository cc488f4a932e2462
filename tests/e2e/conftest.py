"""Black-box tests: run the built kvr-mod-manager as a player would and check exactly what it prints.

KVR_BIN names the binary. KVR_RUNNER, when set, is a command placed in front of it (for example a Windows
emulator); paths handed to the binary then go through KVR_PATH_COMMAND (for example `winepath -w`). The operator's
kvr-pack is KVR_PACK_BIN, by default the one of the same build: src/pack/kvr-pack beside src/main/kvr-mod-manager
(with .exe when KVR_BIN has it).
"""

import os
import select
import shlex
import subprocess
import sys
import time
from pathlib import Path

import pytest

# The pack server is shared with the demo and the benchmarks.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from pack_server import PackServer, archive, sha256  # noqa: E402

BANNER = "KVR Mod Manager 0.1.0\n\n"
PAUSE = "\nAppuyez sur Entree pour fermer..."
# A plain-HTTP manifest URL without --allow-local-http: the install mode stops at it before any request and before
# printing anything, for tests that are about what comes before (the folder, the pause).
NO_NETWORK = "--manifest-url=http://127.0.0.1:9/client/manifest.json"
HTTPS_REQUIRED = "\nERREUR : Le manifeste doit utiliser HTTPS\n"


def pack_binary():
    """The kvr-pack binary: KVR_PACK_BIN, or the one built beside KVR_BIN."""
    if os.environ.get("KVR_PACK_BIN"):
        return os.environ["KVR_PACK_BIN"]
    player = Path(os.environ.get("KVR_BIN", ""))
    return str(player.parent.parent / "pack" / ("kvr-pack" + player.suffix))


class Tool:
    def __init__(self, home, binary=None):
        self.binary = binary or os.environ.get("KVR_BIN")
        if not self.binary:
            pytest.exit("KVR_BIN must name the kvr-mod-manager binary", returncode=4)
        self.runner = shlex.split(os.environ.get("KVR_RUNNER", ""))
        self.path_command = shlex.split(os.environ.get("KVR_PATH_COMMAND", ""))
        # On Linux the tool also looks for Steam under HOME: an empty one keeps the machine's own Steam out of every
        # run that does not name its game folder. Under Wine the prefix is the tests' own and has no Steam.
        self.isolated = {} if self.windows else {"HOME": str(home), "ProgramFiles(x86)": None, "ProgramFiles": None}

    @property
    def windows(self):
        return bool(self.runner)

    def path(self, path):
        """The path as the binary sees it."""
        if not self.path_command:
            return str(path)
        # winepath starts a Wine process of its own, which now and then fails while the machine is busy: try again.
        for attempt in range(3):
            out = subprocess.run(self.path_command + [str(path)], capture_output=True, text=True)
            if out.returncode == 0 and out.stdout.strip():
                return out.stdout.rstrip("\n")
            time.sleep(0.5 * (attempt + 1))
        raise RuntimeError(f"{' '.join(self.path_command)} {path} failed: {out.stderr.strip()}")

    def canonical(self, path):
        """The canonical form of an existing path, as the binary prints it (on Windows the final path name, which
        keeps the extended-length prefix)."""
        resolved = self.path(Path(path).resolve())
        return "\\\\?\\" + resolved if self.windows else resolved

    @property
    def not_found_text(self):
        """The end of an error line for a missing file: the system's text and its code (on Windows, Wine's text for
        ERROR_FILE_NOT_FOUND; Windows itself words it differently and in the user's language)."""
        return "File not found. (os error 2)" if self.windows else "No such file or directory (os error 2)"

    def environment(self, env=None):
        """The environment of a run: this one, with the isolated variables and then `env` set over it (a value of
        None removes the variable)."""
        environment = dict(os.environ)
        for name, value in {**self.isolated, **(env or {})}.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        return environment

    def run(self, *args, input=None, cwd=None, timeout=60, env=None):
        """Runs the tool; stdin is the given text, or empty when none is given. `env` holds variables to set (a value
        of None removes the variable), over the isolated ones."""
        environment = self.environment(env)
        return subprocess.run(
            self.runner + [self.binary, *args],
            input=(input or "").encode("utf-8") if isinstance(input, (str, type(None))) else input,
            capture_output=True,
            cwd=cwd,
            timeout=timeout,
            env=environment,
        )


@pytest.fixture(scope="session")
def tool(tmp_path_factory):
    return Tool(tmp_path_factory.mktemp("home"))


@pytest.fixture(scope="session")
def pack_tool(tmp_path_factory):
    binary = pack_binary()
    if not Path(binary).is_file():
        pytest.exit(f"no kvr-pack at {binary}: build it or set KVR_PACK_BIN", returncode=4)
    return Tool(tmp_path_factory.mktemp("pack-home"), binary)


@pytest.fixture
def game(tmp_path):
    """A game folder holding the valheim.exe placeholder."""
    folder = tmp_path / "Valheim"
    folder.mkdir()
    (folder / "valheim.exe").write_bytes(b"MZ placeholder")
    return folder


def text(data):
    return data.decode("utf-8")


@pytest.fixture
def server():
    """A pack server on 127.0.0.1, stopped after the test."""
    with PackServer() as pack_server:
        yield pack_server


def pack_manifest(server, packages, revision, stored=()):
    """Serves the archives of `packages` ({id: (version, {target: (bytes, mode)})}, each file's entry named as its
    target; the targets in `stored` kept uncompressed) and returns their manifest, not yet published."""
    listed = []
    for package_id, (version, files) in packages.items():
        data = archive({target: content for target, (content, _) in files.items()}, stored=stored)
        server.routes[f"/packages/{package_id}-{version}.zip"] = data
        listed.append({
            "id": package_id, "version": version, "url": f"{server.base}/packages/{package_id}-{version}.zip",
            "sha256": sha256(data), "bytes": len(data),
            "files": [{"entry": target, "target": target, "sha256": sha256(content), "size": len(content),
                       "mode": mode} for target, (content, mode) in files.items()],
        })
    return {"schema_version": 1, "revision": revision, "server": "KVR Test", "game_version": "0.219.16",
            "packages": listed}


def read_until(output, expected, timeout=60):
    """Reads a running tool's output as it arrives (a pipe, or the descriptor of a terminal's other side) until
    `expected` (text or bytes) is among it; returns everything read. Fails when the output ends first or when
    `timeout` seconds pass without it."""
    descriptor = output if isinstance(output, int) else output.fileno()
    expected = expected.encode() if isinstance(expected, str) else expected
    seen = b""
    deadline = time.monotonic() + timeout
    while expected not in seen:
        remaining = deadline - time.monotonic()
        assert remaining > 0 and select.select([descriptor], [], [], remaining)[0], \
            f"timed out waiting for {expected!r}, got {seen!r}"
        try:
            chunk = os.read(descriptor, 4096)
        except OSError:  # a terminal whose other side has closed
            chunk = b""
        assert chunk, f"output ended before {expected!r}: {seen!r}"
        seen += chunk
    return seen


def snapshot(folder):
    """Every path below `folder` with its bytes (None for a folder)."""
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None) for p in sorted(folder.rglob("*"))}
