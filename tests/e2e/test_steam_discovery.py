"""Finding the game through Steam without --game-dir: a fake Steam tree named by ProgramFiles(x86) or found under
HOME on Linux, and by the registry's SteamPath under Wine."""

import subprocess
from contextlib import contextmanager

import pytest

from conftest import BANNER, NO_NETWORK, PAUSE, text

ASK_NUMBER = "Numero de l'installation : "


def vdf_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def add_library(tool, library, installdir="Valheim", exe=True):
    """A Steam library holding Valheim in steamapps/common/`installdir`; returns the game folder."""
    steamapps = library / "steamapps"
    game = steamapps / "common" / installdir
    game.mkdir(parents=True)
    if exe:
        (game / "valheim.exe").write_bytes(b"MZ placeholder")
    (steamapps / "appmanifest_892970.acf").write_text(
        f'"AppState"\n{{\n\t"appid"\t\t"892970"\n\t"name"\t\t"Valheim"\n\t"installdir"\t\t{vdf_text(installdir)}\n}}\n'
    )
    return game


def write_library_list(tool, root, libraries):
    members = "".join(
        f'\t"{number}"\n\t{{\n\t\t"path"\t\t{vdf_text(tool.path(library))}\n\t}}\n'
        for number, library in enumerate(libraries)
    )
    (root / "steamapps").mkdir(parents=True, exist_ok=True)
    (root / "steamapps" / "libraryfolders.vdf").write_text(f'"libraryfolders"\n{{\n{members}}}\n')


@contextmanager
def steam_known_at(tool, tmp_path, root):
    """Runs the block with `root` as the machine's Steam root, and yields the variables the tool needs: under Wine
    the registry value SteamPath of the tests' own prefix (removed afterwards), on Linux ProgramFiles(x86), with an
    empty HOME so that no Steam of the machine's own user is found."""
    if not tool.windows:
        home = tmp_path / "home"
        home.mkdir(exist_ok=True)
        yield {"ProgramFiles(x86)": str(root.parent), "ProgramFiles": None, "HOME": str(home)}
        return
    assert root.name == "Steam"
    # SteamPath written the way Steam writes it (forward slashes, lower case), and the same root again as the
    # machine's InstallPath in the 32-bit view, with back slashes and capitals: one root.
    values = [
        (r"HKCU\Software\Valve\Steam", "SteamPath", tool.path(root).replace("\\", "/").lower(), []),
        (r"HKLM\Software\Valve\Steam", "InstallPath", tool.path(root).upper(), ["/reg:32"]),
    ]
    try:
        for key, name, value, view in values:
            subprocess.run(tool.runner + ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f", *view],
                           check=True, capture_output=True)
        yield {}
    finally:
        for key, _, _, view in values:
            subprocess.run(tool.runner + ["reg", "delete", key, "/f", *view], capture_output=True)


def test_several_installs_are_listed_and_the_answer_chooses(tool, tmp_path):
    root = tmp_path / "pf" / "Steam"
    first = add_library(tool, root)
    second = add_library(tool, tmp_path / "Jeux", installdir="Valheim Test")
    add_library(tool, tmp_path / "Vide", exe=False)
    write_library_list(tool, root, [root, tmp_path / "Vide", tmp_path / "Jeux", tmp_path / "Jeux"])
    with steam_known_at(tool, tmp_path, root) as env:
        listed = f"  1. {tool.canonical(first)}\n  2. {tool.canonical(second)}\n"
        result = tool.run(NO_NETWORK, input="2\n", env=env)
        assert text(result.stdout) == BANNER + listed + ASK_NUMBER + f"Valheim : {tool.canonical(second)}\n"

        checked = tool.run("--check", env=env)
        assert text(checked.stdout) == BANNER
        assert text(checked.stderr) == "\nERREUR : Plusieurs installations trouvees. Choisissez avec --game-dir.\n"
        assert checked.returncode == 1


def test_corrupt_library_list_names_its_path(tool, tmp_path):
    root = tmp_path / "pf" / "Steam"
    add_library(tool, root)
    (root / "steamapps" / "libraryfolders.vdf").write_text('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"C:\\\\')
    with steam_known_at(tool, tmp_path, root) as env:
        result = tool.run("--check", env=env)
    vdf = tool.path(root / "steamapps" / "libraryfolders.vdf")
    if tool.windows:
        # The path as the registry gave it, joined by the tool.
        vdf = tool.path(root).replace("\\", "/").lower() + "\\steamapps\\libraryfolders.vdf"
    assert text(result.stderr) == f"\nERREUR : parsing {vdf}: unterminated quoted string\n"
    assert result.returncode == 1


@pytest.mark.parametrize(
    "steam_root",
    [".steam/steam", ".local/share/Steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"],
)
def test_linux_steam_under_home_is_found(tool, tmp_path, steam_root):
    if tool.windows:
        pytest.skip("Steam on Windows records itself in the registry")
    home = tmp_path / "home"
    game = add_library(tool, home / steam_root)
    result = tool.run("--yes", NO_NETWORK, env={"HOME": str(home), "ProgramFiles(x86)": None, "ProgramFiles": None})
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"


def test_linux_steam_link_and_its_target_give_one_install(tool, tmp_path):
    if tool.windows:
        pytest.skip("Wine cannot create symbolic links")
    home = tmp_path / "home"
    game = add_library(tool, home / ".local/share/Steam")
    (home / ".steam").mkdir()
    (home / ".steam" / "steam").symlink_to(home / ".local/share/Steam")
    result = tool.run("--yes", NO_NETWORK, env={"HOME": str(home), "ProgramFiles(x86)": None, "ProgramFiles": None})
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"
