"""Choosing and checking the game folder, the error line, and the pause before exit."""

import os
import pty
import subprocess

import pytest

from conftest import BANNER, HTTPS_REQUIRED, NO_NETWORK, PAUSE, read_until, text

ASK_FOLDER = "Valheim non trouve. Dossier contenant valheim.exe : "


def test_game_dir_is_printed_canonical(tool, game):
    typed = game / ".." / "Valheim" / "."
    result = tool.run("--game-dir", tool.path(typed), "--yes", NO_NETWORK)
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"


def test_relative_game_dir_is_resolved_against_the_working_folder(tool, game):
    result = tool.run("--game-dir", "Valheim", "--yes", NO_NETWORK, cwd=game.parent)
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"


def test_missing_folder_reports_the_system_text(tool, tmp_path):
    result = tool.run("--game-dir", tool.path(tmp_path / "absent"), "--yes")
    assert result.returncode == 1
    assert text(result.stdout) == BANNER
    assert text(result.stderr) == f"\nERREUR : Dossier Valheim introuvable: {tool.not_found_text}\n"


@pytest.mark.parametrize("layout", ["no exe", "exe is a folder", "the exe itself"])
def test_folder_without_valheim_exe_is_refused(tool, game, layout):
    target = game
    if layout == "no exe":
        (game / "valheim.exe").unlink()
    elif layout == "exe is a folder":
        (game / "valheim.exe").unlink()
        (game / "valheim.exe").mkdir()
    else:
        target = game / "valheim.exe"
    result = tool.run("--game-dir", tool.path(target), "--check")
    assert result.returncode == 1
    assert text(result.stdout) == BANNER
    assert text(result.stderr) == "\nERREUR : Ce dossier ne contient pas valheim.exe\n"


def test_links_are_resolved_and_followed(tool, game, tmp_path):
    if tool.windows:
        pytest.skip("Wine cannot create symbolic links")
    (tmp_path / "link").symlink_to(game)
    os.rename(game / "valheim.exe", game / "real.exe")
    (game / "valheim.exe").symlink_to(game / "real.exe")
    result = tool.run("--game-dir", str(tmp_path / "link"), "--yes", NO_NETWORK)
    assert text(result.stdout) == BANNER + f"Valheim : {game.resolve()}\n"
    assert text(result.stderr) == HTTPS_REQUIRED


@pytest.mark.parametrize("flag", ["--check", "--yes"])
def test_unattended_run_without_candidate_fails_without_question(tool, flag):
    result = tool.run(flag, input="ignored\n")
    assert result.returncode == 1
    assert text(result.stdout) == BANNER
    assert text(result.stderr) == "\nERREUR : Valheim non trouve. Indiquez --game-dir avec son dossier.\n"


def test_no_argument_asks_for_the_folder_and_strips_quotes_and_blanks(tool, game):
    # An unreadable install journal ends the run in the folder, before the network.
    (game / ".kvr-mod-manager").mkdir()
    (game / ".kvr-mod-manager" / "transaction.json").write_text("{")
    answer = f' \t"{tool.path(game)}"  \r\n'
    result = tool.run(input=answer + "\n")
    assert text(result.stdout) == BANNER + ASK_FOLDER + f"Valheim : {tool.canonical(game)}\n" + PAUSE
    assert text(result.stderr).startswith(
        "\nERREUR : Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur: ")
    assert result.returncode == 1


def test_empty_answer_names_no_folder(tool):
    result = tool.run("--manifest-url=https://a.example/m.json", input="\n")
    assert text(result.stdout) == BANNER + ASK_FOLDER
    assert text(result.stderr).startswith("\nERREUR : Dossier Valheim introuvable: ")


def test_closed_input_ends_the_run_and_the_pause_still_comes(tool):
    result = tool.run(input="")
    assert result.returncode == 1
    assert text(result.stdout) == BANNER + ASK_FOLDER + PAUSE
    assert text(result.stderr) == "\nERREUR : Entree fermee ; utilisez --yes pour une installation automatisee\n"


def test_end_of_input_on_a_terminal_ends_one_answer_and_the_pause_still_reads(tool):
    if tool.windows:
        pytest.skip("a terminal is the POSIX side; Wine's console drops the Ctrl+Z that ends a Windows console line")
    master, terminal = pty.openpty()
    try:
        process = subprocess.Popen([tool.binary], stdin=terminal, stdout=terminal, stderr=subprocess.PIPE,
                                   env=tool.environment())
        shown = read_until(master, ASK_FOLDER)
        os.write(master, b"\x04")  # Ctrl+D at the start of a line: that read gets nothing
        shown += read_until(master, PAUSE.lstrip("\n"))
        os.write(master, b"typed at the pause\n")
        _, errors = process.communicate(timeout=60)
        # The terminal's input once the tool has gone: only the pause's line read by the tool is missing from it.
        os.write(master, b"after the tool\n")
        left = os.read(terminal, 4096)
    finally:
        os.close(master)
        os.close(terminal)
    assert text(shown).replace("\r\n", "\n") == BANNER + ASK_FOLDER + PAUSE
    assert text(errors) == "\nERREUR : Entree fermee ; utilisez --yes pour une installation automatisee\n"
    assert process.returncode == 1
    assert left == b"after the tool\n"


def test_any_argument_means_no_pause(tool, game):
    result = tool.run("--game-dir", tool.path(game), NO_NETWORK, input="\n")
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"
    assert result.returncode == 1
