"""The executable itself: the Windows .exe's resources, and game folders whose paths pass 260 characters."""

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import BANNER, text


def utf16(value):
    return value.encode("utf-16-le")


def test_exe_carries_its_manifest_and_version(tool):
    if not tool.windows:
        pytest.skip("resources belong to the Windows .exe")
    exe = Path(tool.binary).read_bytes()
    for fragment in [b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>',
                     b'<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
                     b'<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>']:
        assert fragment in exe
    # VS_FIXEDFILEINFO: signature, structure version, then file version 0.1.0.0 as two 32-bit halves.
    assert struct.pack("<IIII", 0xFEEF04BD, 0x00010000, 0x00000001, 0x00000000) in exe
    for name, value in [("ProductName", "KVR Mod Manager"), ("FileVersion", "0.1.0"), ("ProductVersion", "0.1.0"),
                        ("FileDescription", "Installe et met a jour les mods de KVR Stormhald")]:
        assert utf16(name) in exe and utf16(value + "\0") in exe, name


# The DLLs the .exe uses that Windows does not load from its own list of known DLLs (or whose dependencies it does not).
SYSTEM_DLLS = ["winhttp", "crypt32", "bcrypt", "normaliz", "shell32"]


@pytest.mark.parametrize("program", ["kvr-mod-manager", "kvr-pack"])
def test_dlls_beside_the_exe_are_never_loaded(tool, pack_tool, tmp_path, game, program):
    """A player who puts the tool into the game folder puts it beside BepInEx's winhttp.dll; one who runs it from a
    downloads folder, beside whatever lies there. The tool must load the system's DLLs all the same, and so must the
    operator's."""
    if not tool.windows:
        pytest.skip("Windows searches the program's folder for DLLs; Linux's dynamic linker does not")
    planted = Path(tool.binary).parent / "planted_library.dll"
    # Wine, as Windows always does, prefers a DLL found beside the program to its own.
    env = {"WINEDLLOVERRIDES": ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"),
                                                       ",".join(SYSTEM_DLLS) + "=n,b"]))}
    # The marker works: loaded on purpose, it leaves its mark.
    control = tmp_path / "control"
    control.mkdir()
    shutil.copy(planted, control / "marker.dll")
    subprocess.run(tool.runner + ["rundll32.exe", tool.path(control / "marker.dll") + ",mark"], capture_output=True,
                   timeout=60, env=tool.environment(env))
    assert (control / "marker.dll.loaded").exists()

    folder = tmp_path / "downloads"
    folder.mkdir()
    exe = folder / f"{program}.exe"
    shutil.copy(tool.binary if program == "kvr-mod-manager" else pack_tool.binary, exe)
    for name in SYSTEM_DLLS:
        shutil.copy(planted, folder / f"{name}.dll")
    # A request makes the tool use WinHTTP, CryptoAPI and CNG; nothing listens on port 9.
    url = "https://127.0.0.1:9/client/manifest.json"
    arguments = (["--game-dir", tool.path(game), "--check", "--manifest-url", url] if program == "kvr-mod-manager"
                 else ["verify", url])
    result = subprocess.run(tool.runner + [str(exe)] + arguments, capture_output=True, cwd=folder, timeout=60,
                            env=tool.environment(env))
    assert "(os error 12029)" in text(result.stderr) + text(result.stdout)
    assert sorted(path.name for path in folder.glob("*.loaded")) == []


def test_exe_is_shipped_without_symbols(tool):
    if not tool.windows:
        pytest.skip("the Linux tests run the debug build, which keeps its symbols")
    exe = Path(tool.binary).read_bytes()
    (pe_offset,) = struct.unpack_from("<I", exe, 0x3C)
    assert exe[pe_offset:pe_offset + 4] == b"PE\0\0"
    sections, _, symbol_table, symbols, optional_size = struct.unpack_from("<HIIIH", exe, pe_offset + 6)
    assert (symbol_table, symbols) == (0, 0)
    first_section = pe_offset + 24 + optional_size
    names = [exe[first_section + 40 * i:first_section + 40 * i + 8].rstrip(b"\0") for i in range(sections)]
    # Long names ("/4" and the like) point into the symbols' string table: debugging sections have such names.
    assert [name for name in names if name.startswith((b"/", b".debug"))] == []
    assert b".rsrc" in names


@pytest.mark.parametrize("relative", [False, True], ids=["absolute", "relative"])
def test_game_folder_beyond_260_characters(tool, tmp_path, relative):
    if tool.windows and relative:
        pytest.skip("Wine 8 cannot open a working folder past 260 characters and starts the program in C:\\windows")
    parts = ["a" * 100, "b" * 100, "c" * 100, "Valheim"]
    game = tmp_path.resolve().joinpath(*parts)
    game.mkdir(parents=True)
    (game / "valheim.exe").write_bytes(b"MZ placeholder")
    # winepath stops at 260 characters: only the short start goes through it.
    separator = "\\" if tool.windows else "/"
    typed = tool.path(tmp_path.resolve()) + separator + separator.join(parts)
    canonical = ("\\\\?\\" if tool.windows else "") + typed
    assert len(typed) > 300
    result = tool.run("--game-dir", "Valheim" if relative else typed, "--check", "--manifest-url",
                      "http://127.0.0.1:9/client/manifest.json", "--allow-local-http", cwd=game.parent)
    assert text(result.stdout) == (BANNER + f"Valheim : {canonical}\n"
                                   "Recuperation de la liste actuelle du serveur...\n")
    assert result.returncode == 1
