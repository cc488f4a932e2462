"""Folder names outside ASCII reach the tool and come back unchanged, in the folder line and in the error line."""

import os

import pytest

from conftest import BANNER, NO_NETWORK, text

NAMES = [
    "Valheim Serveur",
    "Valh\u00f6ll \u00e9t\u00e9",
    "\u30f4\u30a1\u30eb\u30d8\u30a4\u30e0",
    # Outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
    "Valheim \U0001f332",
]


@pytest.mark.parametrize("name", NAMES)
def test_folder_name_is_printed_as_given(tool, tmp_path, name):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "valheim.exe").write_bytes(b"MZ placeholder")
    result = tool.run("--game-dir", tool.path(folder), "--yes", NO_NETWORK)
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(folder)}\n"


@pytest.mark.parametrize("name", NAMES)
def test_missing_folder_gives_the_system_text(tool, tmp_path, name):
    result = tool.run("--game-dir", tool.path(tmp_path / name), "--yes")
    assert result.returncode == 1
    assert text(result.stdout) == BANNER
    assert text(result.stderr) == f"\nERREUR : Dossier Valheim introuvable: {tool.not_found_text}\n"


def test_folder_name_that_is_not_utf8_is_printed_with_replacement_characters(tool, tmp_path):
    if tool.windows:
        pytest.skip("a Windows name is UTF-16 text, never arbitrary bytes")
    folder = os.fsencode(tmp_path) + b"/Valheim \xe9t\xe9 \xff"
    os.mkdir(folder)
    with open(folder + b"/valheim.exe", "wb") as placeholder:
        placeholder.write(b"MZ placeholder")
    result = tool.run("--game-dir", folder, "--yes", NO_NETWORK)
    expected = f"Valheim : {tool.canonical(tmp_path)}/Valheim \ufffdt\ufffd \ufffd\n"
    assert text(result.stdout) == BANNER + expected
