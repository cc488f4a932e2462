"""The pack server that the black-box tests, the demo and the benchmarks share: what each kind of body answers."""

import sys
import urllib.error
import urllib.request
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from pack_server import PackServer  # noqa: E402


def get(server, path):
    """(status, body) of a GET of `path`."""
    try:
        with urllib.request.urlopen(server.base + path, timeout=30) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, b""


@pytest.fixture
def site(tmp_path):
    (tmp_path / "site" / "packages").mkdir(parents=True)
    (tmp_path / "site" / "packages" / "Mod 1.zip").write_bytes(b"PK from the folder")
    (tmp_path / "secret").write_bytes(b"outside the folder")
    return tmp_path / "site"


def test_bodies_come_from_memory_then_files_then_the_folder(site, tmp_path):
    big = tmp_path / "big.zip"
    big.write_bytes(bytes(range(256)) * 4096)  # more than one sendfile call may send
    with PackServer(site) as server:
        server.routes["/packages/Mod%201.zip"] = b"PK from memory"
        server.files["/big.zip"] = big
        assert get(server, "/big.zip") == (200, big.read_bytes())
        assert get(server, "/packages/Mod%201.zip") == (200, b"PK from memory")
        del server.routes["/packages/Mod%201.zip"]
        assert get(server, "/packages/Mod%201.zip") == (200, b"PK from the folder")
        assert server.requests == ["/big.zip", "/packages/Mod%201.zip", "/packages/Mod%201.zip"]


@pytest.mark.parametrize("path", ["/packages/Other.zip", "/packages", "/../secret", "/packages/%2E%2E/../secret"])
def test_what_the_folder_does_not_hold_as_a_file_is_not_found(site, path):
    with PackServer(site) as server:
        assert get(server, path) == (404, b"")


def test_without_a_folder_only_routes_and_files_answer(site):
    with PackServer() as server:
        server.publish({"schema_version": 1})
        assert get(server, "/client/manifest.json") == (200, b'{"schema_version": 1}')
        assert get(server, "/packages/Mod%201.zip") == (404, b"")


def test_hook_runs_before_the_answer_with_the_count_of_requests(site):
    with PackServer() as server:
        seen = []
        server.hooks["/client/manifest.json"] = lambda count: (seen.append(count), server.publish(b"{}"))
        assert get(server, "/client/manifest.json") == (200, b"{}")
        assert get(server, "/client/manifest.json") == (200, b"{}")
        assert seen == [1, 2]
