"""The install mode against a pack served on 127.0.0.1: first install, update, refusals, the lock, and the restore
of an install that was killed half-way."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import BANNER, pack_manifest, read_until, snapshot, text
from pack_server import sha256

REVISION = "fedcba9876543210" * 4
QUESTION = "\nInstaller avec sauvegarde des fichiers remplaces ? [O/n] "
KEPT = "Vos personnages, mondes et autres mods personnels n'ont pas ete supprimes.\n"
CLOSING = "Vous pouvez lancer Valheim depuis Steam et rejoindre kvr-stormhald.example:2456.\n"
RESTORING = "Restauration de l'installation interrompue...\n"
INTERRUPTED = "\nERREUR : Installation interrompue : relancez sans --check pour restaurer les fichiers.\n"

# package id -> (version, {target: (bytes, mode)}); entries carry the target's name, a few stored uncompressed
LOADER = ("5.4", {
    "winhttp.dll": (b"MZ loader " * 400, "replace"),
    "BepInEx/core/BepInEx.Preloader.dll": (b"MZ preloader", "replace"),
    "BepInEx/core/Old.Helper.dll": (b"MZ helper", "replace"),
    "BepInEx/config/BepInEx.cfg": (b"[General]\nseed = pack\n", "seed"),
})
MOD_1 = ("1.0", {"BepInEx/plugins/Mod/Mod.dll": (b"MZ the mod, build 1", "replace")})
# The update: the mod's new build and a file it adds; the loader no longer ships its helper.
LOADER_2 = ("5.4", {target: file for target, file in LOADER[1].items() if target != "BepInEx/core/Old.Helper.dll"})
MOD_2 = ("2.0", {
    "BepInEx/plugins/Mod/Mod.dll": (b"MZ the mod, build 2" * 1000, "replace"),
    "BepInEx/plugins/Mod/Extra.dll": (b"MZ extra", "replace"),
})
STORED = {"winhttp.dll", "BepInEx/plugins/Mod/Extra.dll"}


def publish(server, packages, revision=REVISION):
    """Serves `packages` ({id: (version, files)}) and their archives; returns the manifest."""
    published = pack_manifest(server, packages, revision, stored=STORED)
    server.publish(published)
    return published


def state_json(packages, revision=REVISION):
    """state.json as the tool writes it after installing `packages`: replace files only, keys in byte order."""
    files = {target: sha256(content) for _, (_, listed) in packages.items()
             for target, (content, mode) in listed.items() if mode == "replace"}
    state = {"schema_version": 1, "revision": revision, "files": dict(sorted(files.items()))}
    return json.dumps(state, indent=2).encode()


def arguments(tool, game, server, cache):
    return ["--game-dir", tool.path(game), "--manifest-url", server.manifest_url, "--allow-local-http",
            "--cache-dir", tool.path(cache)]


def install(tool, game, server, cache, *extra, input=None, cwd=None):
    return tool.run(*arguments(tool, game, server, cache), *extra, input=input, cwd=cwd)


def head(tool, game, revision=REVISION):
    return (BANNER + f"Valheim : {tool.canonical(game)}\n" "Recuperation de la liste actuelle du serveur...\n"
            f"KVR Test | Valheim 0.219.16 | revision {revision[:12]}\n\n")


def backup_line(tool, game, output):
    """The "Sauvegarde : " line expected in `output`, and the backup folder it names (the run id is the tool's)."""
    found = re.search(r"KVR-backups[/\\](\d{19}-\d+)\n", output)
    assert found, output
    separator = "\\" if tool.windows else "/"
    line = f"Sauvegarde : {tool.canonical(game)}{separator}KVR-backups{separator}{found.group(1)}\n"
    return line, game / "KVR-backups" / found.group(1)


def game_files(game):
    """The game folder's files, without the tool's own folder and the backups."""
    return {name: data for name, data in snapshot(game).items()
            if data is not None and not name.startswith((".kvr-mod-manager", "KVR-backups"))}


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


@pytest.fixture
def cache(tmp_path):
    return tmp_path / "cache"


def test_first_install_into_an_empty_folder(tool, game, server, cache):
    packages = {"Loader": LOADER, "Mod": MOD_1}
    manifest = publish(server, packages)
    result = install(tool, game, server, cache, "--yes")
    out = text(result.stdout)
    assert text(result.stderr) == ""
    line, backups = backup_line(tool, game, out)
    assert out == (
        head(tool, game) + "  Loader 5.4 : a installer/reparer\n  Mod 1.0 : a installer/reparer\n"
        "\n0 fichiers presents ou preferences conservees ; 5 a installer ; 0 anciens/doublons a sauvegarder.\n"
        "  Telechargement : Loader 5.4 (0.0 Mo)\n  Telechargement : Mod 1.0 (0.0 Mo)\n"
        "\nInstallation a jour : 5 fichiers installes/repares, 0 anciens fichiers sauvegardes.\n"
        + line + KEPT + CLOSING)
    assert result.returncode == 0

    assert game_files(game) == {"valheim.exe": b"MZ placeholder", **{
        target: content for _, (_, files) in packages.items() for target, (content, _) in files.items()}}
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_json(packages)
    assert sorted(p.name for p in (game / ".kvr-mod-manager").iterdir()) == ["install.lock", "state.json"]
    # Nothing was there to replace: the run's backup folder is empty.
    assert list(backups.iterdir()) == []
    archives = sorted(p.name for p in (cache / "archives").iterdir())
    assert archives == sorted(package["sha256"] + ".zip" for package in manifest["packages"])
    assert sorted(p.name for p in cache.iterdir()) == ["archives"]


def test_update_replaces_adds_and_removes_with_backups_and_keeps_seed_files(tool, game, server, cache):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    # The player changed the seed config, damaged the mod, and another tool left a copy of it in its own folder.
    (game / "BepInEx" / "config" / "BepInEx.cfg").write_bytes(b"[General]\nseed = mine\n")
    (game / "BepInEx" / "plugins" / "Mod" / "Mod.dll").write_bytes(b"MZ damaged")
    (game / "BepInEx" / "plugins" / "old").mkdir()
    (game / "BepInEx" / "plugins" / "old" / "mod.dll").write_bytes(b"MZ the mod, build 0")
    before = game_files(game)

    packages = {"Loader": LOADER_2, "Mod": MOD_2}
    publish(server, packages)
    server.requests.clear()
    result = install(tool, game, server, cache, input="oui\n")
    out = text(result.stdout)
    assert text(result.stderr) == ""
    line, backups = backup_line(tool, game, out)
    assert out == (
        head(tool, game) + "  Loader 5.4 : deja present\n  Mod 2.0 : a installer/reparer\n"
        "\n3 fichiers presents ou preferences conservees ; 2 a installer ; 2 anciens/doublons a sauvegarder.\n"
        + QUESTION + "  Telechargement : Mod 2.0 (0.0 Mo)\n"
        "\nInstallation a jour : 2 fichiers installes/repares, 2 anciens fichiers sauvegardes.\n"
        + line + KEPT + CLOSING)
    assert result.returncode == 0
    assert server.requests == ["/client/manifest.json", "/packages/Mod-2.0.zip", "/client/manifest.json"]

    assert game_files(game) == {
        "valheim.exe": b"MZ placeholder",
        "winhttp.dll": LOADER[1]["winhttp.dll"][0],
        "BepInEx/core/BepInEx.Preloader.dll": b"MZ preloader",
        "BepInEx/config/BepInEx.cfg": b"[General]\nseed = mine\n",
        "BepInEx/plugins/Mod/Mod.dll": MOD_2[1]["BepInEx/plugins/Mod/Mod.dll"][0],
        "BepInEx/plugins/Mod/Extra.dll": b"MZ extra",
    }
    # Every file replaced or removed is in the backup folder at its place in the game folder.
    assert {name: data for name, data in snapshot(backups).items() if data is not None} == {
        name: before[name] for name in
        ("BepInEx/plugins/Mod/Mod.dll", "BepInEx/core/Old.Helper.dll", "BepInEx/plugins/old/mod.dll")}
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_json(packages)


def test_game_file_hard_linked_elsewhere_is_replaced_never_written_through(tool, game, server, cache, tmp_path):
    packages = {"Loader": LOADER, "Mod": MOD_1}
    publish(server, packages)
    outside = tmp_path / "elsewhere" / "Mod.dll"
    outside.parent.mkdir()
    outside.write_bytes(b"MZ another program's copy")
    mod = game / "BepInEx" / "plugins" / "Mod" / "Mod.dll"
    mod.parent.mkdir(parents=True)
    os.link(outside, mod)

    result = install(tool, game, server, cache, "--yes")
    out = text(result.stdout)
    assert text(result.stderr) == ""
    assert result.returncode == 0
    _, backups = backup_line(tool, game, out)
    assert mod.read_bytes() == MOD_1[1]["BepInEx/plugins/Mod/Mod.dll"][0]
    assert outside.read_bytes() == b"MZ another program's copy"
    assert not os.path.samefile(outside, mod)
    assert (backups / "BepInEx" / "plugins" / "Mod" / "Mod.dll").read_bytes() == b"MZ another program's copy"
    assert sorted(p.name for p in mod.parent.iterdir()) == ["Mod.dll"]


def test_second_run_finds_everything_in_place(tool, game, server, cache):
    packages = {"Loader": LOADER, "Mod": MOD_1}
    publish(server, packages)
    assert install(tool, game, server, cache, "--yes").returncode == 0
    installed = snapshot(game)
    server.requests.clear()

    result = install(tool, game, server, cache)
    assert text(result.stdout) == (
        head(tool, game) + "  Loader 5.4 : deja present\n  Mod 1.0 : deja present\n"
        "\n5 fichiers presents ou preferences conservees ; 0 a installer ; 0 anciens/doublons a sauvegarder.\n"
        "\nInstallation a jour : 0 fichiers installes/repares, 0 anciens fichiers sauvegardes.\n" + KEPT + CLOSING)
    assert text(result.stderr) == ""
    assert result.returncode == 0
    assert server.requests == ["/client/manifest.json", "/client/manifest.json"]
    assert snapshot(game) == installed


@pytest.mark.parametrize("answer,error", [
    ("n\n", None),
    ("oui!\n", None),
    ("", "Entree fermee ; utilisez --yes pour une installation automatisee"),
])
def test_question_not_answered_yes_changes_nothing(tool, game, server, cache, answer, error):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    before = game_files(game)
    result = install(tool, game, server, cache, input=answer)
    expected = (head(tool, game) + "  Loader 5.4 : a installer/reparer\n  Mod 1.0 : a installer/reparer\n"
                "\n0 fichiers presents ou preferences conservees ; 5 a installer ; 0 anciens/doublons a sauvegarder.\n"
                + QUESTION)
    if error:
        assert text(result.stdout) == expected
        assert text(result.stderr) == f"\nERREUR : {error}\n"
        assert result.returncode == 1
    else:
        assert text(result.stdout) == expected + "Installation annulee. Aucun mod modifie.\n"
        assert text(result.stderr) == ""
        assert result.returncode == 0
    assert game_files(game) == before
    assert sorted(p.name for p in (game / ".kvr-mod-manager").iterdir()) == ["install.lock"]
    assert server.requests == ["/client/manifest.json"]
    assert not cache.exists()


def test_second_run_is_refused_while_the_first_waits_at_the_question(tool, game, server, cache):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    first = subprocess.Popen(tool.runner + [tool.binary, *arguments(tool, game, server, cache)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=tool.environment())
    try:
        read_until(first.stdout, QUESTION)
        second = install(tool, game, server, cache, "--yes")
        error = text(second.stderr)
        assert error.startswith("\nERREUR : Une autre installation KVR utilise deja ce dossier: "), error
        assert error.endswith("(os error 33)\n" if tool.windows else "(os error 11)\n"), error
        assert second.returncode == 1
        assert text(second.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"
        out, err = first.communicate(b"n\n", timeout=60)
        assert text(out) == "Installation annulee. Aucun mod modifie.\n"
        assert first.returncode == 0
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def test_pack_changed_during_download_is_refused_and_the_next_run_uses_the_cache(tool, game, server, cache):
    packages = {"Loader": LOADER, "Mod": MOD_1}
    manifest = publish(server, packages)
    before = game_files(game)
    # While the first archive downloads, the server publishes a new revision of the same packages.
    server.hooks["/packages/Loader-5.4.zip"] = lambda count: server.publish({**manifest, "revision": "1" * 64})
    result = install(tool, game, server, cache, "--yes")
    assert text(result.stderr) == ("\nERREUR : Le pack serveur a change pendant le telechargement. Relancez l'outil ;"
                                   " les archives sont en cache.\n")
    assert result.returncode == 1
    assert game_files(game) == before
    assert sorted(p.name for p in (game / ".kvr-mod-manager").iterdir()) == ["install.lock"]
    assert not (game / "KVR-backups").exists()
    assert sorted(p.name for p in cache.iterdir()) == ["archives"]

    server.hooks.clear()
    result = install(tool, game, server, cache, "--yes")
    assert "  Cache verifie : Loader 5.4\n  Cache verifie : Mod 1.0\n\nInstallation a jour : 5" in text(result.stdout)
    assert result.returncode == 0
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_json(packages, revision="1" * 64)


def test_file_where_another_target_needs_a_folder_is_refused_before_any_download(tool, game, server, cache):
    manifest = publish(server, {"Loader": LOADER, "Mod": MOD_1})
    # The mod's own file, and a file inside a folder of that name from the loader package.
    extra = {**manifest["packages"][0]["files"][0], "target": "BepInEx/Plugins/MOD/mod.dll/extra.dll"}
    manifest["packages"][0]["files"].append(extra)
    server.publish(manifest)
    before = game_files(game)
    result = install(tool, game, server, cache, "--yes")
    assert text(result.stderr) == "\nERREUR : Destination en conflit avec un dossier : BepInEx/plugins/Mod/Mod.dll\n"
    assert result.returncode == 1
    assert text(result.stdout) == (BANNER + f"Valheim : {tool.canonical(game)}\n"
                                   "Recuperation de la liste actuelle du serveur...\n")
    assert game_files(game) == before
    assert sorted(p.name for p in (game / ".kvr-mod-manager").iterdir()) == ["install.lock"]
    assert not (game / "KVR-backups").exists()
    assert server.requests == ["/client/manifest.json"]
    assert not cache.exists()


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="named pipes: Linux only")
@pytest.mark.parametrize("name,error", [
    ("install.lock", "not a regular file"),
    ("transaction.json", "not a regular file"),
    ("state.json", "Lecture de l'etat local KVR: not a regular file"),
])
def test_tool_file_that_is_a_named_pipe_is_refused_without_waiting(tool, game, server, cache, name, error):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    (game / ".kvr-mod-manager").mkdir()
    os.mkfifo(game / ".kvr-mod-manager" / name)
    before = snapshot(game)
    # A run that waits for a writer fails by the time limit instead of holding the test suite.
    result = tool.run(*arguments(tool, game, server, cache), "--yes", timeout=30)
    assert text(result.stderr) == f"\nERREUR : {error}\n"
    assert result.returncode == 1
    # Only the lock file is new, where it is not the pipe.
    assert snapshot(game) == {".kvr-mod-manager/install.lock": b"", **before}


def start_game(tool, game):
    """Starts a program named valheim.exe from the game folder (a copy of the tool itself, which waits at its first
    question) and returns once it runs."""
    shutil.copyfile(tool.binary, game / "valheim.exe")
    os.chmod(game / "valheim.exe", 0o755)
    running = subprocess.Popen(tool.runner + [str(game / "valheim.exe")], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=tool.environment())
    read_until(running.stdout, "Dossier contenant valheim.exe : ")
    return running


def test_valheim_started_during_download_is_refused_and_nothing_is_replaced(tool, game, server, cache):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    started = []
    server.hooks["/packages/Mod-1.0.zip"] = lambda count: started.append(start_game(tool, game))
    try:
        result = install(tool, game, server, cache, "--yes")
        assert len(started) == 1
        assert text(result.stderr) == (
            "\nERREUR : Valheim a ete lance : fermez-le puis recommencez. Aucun mod n'a ete remplace.\n")
        assert result.returncode == 1
        assert sorted(game_files(game)) == ["valheim.exe"]
        assert not (game / "KVR-backups").exists()
        assert sorted(p.name for p in cache.iterdir()) == ["archives"]
    finally:
        for running in started:
            running.kill()
            running.wait()


def test_relative_cache_folder_is_taken_from_the_working_folder(tool, game, server, tmp_path):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    (tmp_path / "work").mkdir()
    result = tool.run("--game-dir", tool.path(game), "--manifest-url", server.manifest_url, "--allow-local-http",
                      "--cache-dir", "cache", "--yes", cwd=tmp_path / "work")
    assert result.returncode == 0, text(result.stderr)
    assert sorted(p.name for p in (tmp_path / "work" / "cache").iterdir()) == ["archives"]
    assert len(list((tmp_path / "work" / "cache" / "archives").iterdir())) == 2


# Variables of the cache folder's cases (None: not set) and the folder each gives, below the test's folder.
CACHE_FOLDER_CASES = {
    "LOCALAPPDATA wins": ({"LOCALAPPDATA": "Local", "XDG_CACHE_HOME": "xdg", "HOME": "home"}, "Local/KVRModManager/cache"),
    "XDG_CACHE_HOME": ({"LOCALAPPDATA": None, "XDG_CACHE_HOME": "xdg", "HOME": "home"}, "xdg/kvr-mod-manager"),
    "relative XDG_CACHE_HOME": ({"LOCALAPPDATA": None, "XDG_CACHE_HOME": "./xdg", "HOME": "home"},
                                "home/.cache/kvr-mod-manager"),
    "HOME": ({"LOCALAPPDATA": None, "XDG_CACHE_HOME": None, "HOME": "home"}, "home/.cache/kvr-mod-manager"),
}


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="Wine sets LOCALAPPDATA itself")
@pytest.mark.parametrize("case", list(CACHE_FOLDER_CASES))
def test_cache_folder_defaults_to_localappdata_else_to_the_linux_cache_folder(tool, game, server, tmp_path, case):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    variables, folder = CACHE_FOLDER_CASES[case]
    # Absolute paths below the test's folder; "./xdg" stays relative, as the value under test.
    env = {name: value if value is None or value.startswith(".") else str(tmp_path / value)
           for name, value in variables.items()}
    (tmp_path / "work").mkdir()
    result = tool.run("--game-dir", tool.path(game), "--manifest-url", server.manifest_url, "--allow-local-http",
                      "--yes", env=env, cwd=tmp_path / "work")
    assert result.returncode == 0, text(result.stderr)
    assert len(list((tmp_path / folder / "archives").iterdir())) == 2
    # No other folder got a cache, the working folder included.
    assert [p for p in tmp_path.rglob("archives")] == [tmp_path / folder / "archives"]


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="Wine sets LOCALAPPDATA itself")
def test_cache_folder_without_any_variable_is_refused_after_the_question(tool, game, server):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    options = ["--game-dir", tool.path(game), "--manifest-url", server.manifest_url, "--allow-local-http"]
    # Asked only once the player has confirmed.
    missing = tool.run(*options, input="o\n", env={"LOCALAPPDATA": None, "XDG_CACHE_HOME": "relative", "HOME": None})
    assert text(missing.stdout).endswith(QUESTION)
    assert text(missing.stderr) == "\nERREUR : LOCALAPPDATA absent ; utilisez --cache-dir\n"
    assert missing.returncode == 1
    assert sorted(game_files(game)) == ["valheim.exe"]


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="named pipes and kill -9: Linux only")
@pytest.mark.parametrize("blocked", [0, 1], ids=["first copy", "second copy"])
def test_install_killed_during_the_commit_is_restored_by_the_next_start(tool, game, server, cache, blocked):
    old = {"Loader": LOADER, "Mod": MOD_1}
    publish(server, old)
    assert install(tool, game, server, cache, "--yes").returncode == 0
    before = game_files(game)
    state_before = (game / ".kvr-mod-manager" / "state.json").read_bytes()

    new = {"Loader": LOADER_2, "Mod": MOD_2}
    publish(server, new)

    # When the tool fetches the manifest the second time, everything is staged: one staged file becomes a named pipe,
    # so the copy into place blocks there until the process is killed.
    def block_copy(count):
        if count == 2:
            staged = next(cache.glob("kvr-stage-*")) / str(blocked)
            staged.unlink()
            os.mkfifo(staged)
    server.requests.clear()
    server.hooks["/client/manifest.json"] = block_copy
    journal = game / ".kvr-mod-manager" / "transaction.json"
    mod = game / "BepInEx" / "plugins" / "Mod" / "Mod.dll"
    running = subprocess.Popen([tool.binary, *arguments(tool, game, server, cache), "--yes"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=tool.environment())
    try:
        wait_for(journal.exists, "the journal")
        if blocked == 1:
            # The first staged file, the mod's new build, is in place before the copy of the second blocks.
            wait_for(lambda: mod.read_bytes() == MOD_2[1]["BepInEx/plugins/Mod/Mod.dll"][0], "the first copy")
        time.sleep(0.5)
        assert running.poll() is None
        running.send_signal(signal.SIGKILL)
        running.wait()
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    assert journal.exists()
    server.hooks.clear()

    checked = tool.run(*arguments(tool, game, server, cache), "--check")
    assert text(checked.stderr) == INTERRUPTED
    assert checked.returncode == 1

    restored = install(tool, game, server, cache, input="n\n")
    assert text(restored.stdout).startswith(BANNER + f"Valheim : {tool.canonical(game)}\n" + RESTORING +
                                            "Recuperation de la liste actuelle du serveur...\n")
    assert text(restored.stdout).endswith(QUESTION + "Installation annulee. Aucun mod modifie.\n")
    assert restored.returncode == 0
    assert not journal.exists()
    assert game_files(game) == before
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_before


STOPPED = "\nERREUR : Arret demande : aucun fichier du jeu modifie\n"
FINISHING = "Arret demande : l'installation se termine d'abord ; un second arret l'interrompt\n"
# A build of the mod whose archive is large enough to be caught half-way: bytes that deflate cannot shrink.
MOD_3 = ("3.0", {"BepInEx/plugins/Mod/Mod.dll": (b"".join(
    sha256(i.to_bytes(4, "little")).encode() for i in range(8000)), "replace")})


def default_stop_handling():
    """Gives the child the system's default handling of the stop signals. The tool leaves a signal ignored when it was
    started with it ignored (a shell's background job, nohup), and the suite itself may run so."""
    for name in ("SIGINT", "SIGTERM", "SIGHUP"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)


def start_stoppable(command, **kwargs):
    """Starts `command` with pipes for its output and the default handling of the stop signals."""
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=default_stop_handling, **kwargs)


def stop(tool, running, name):
    """Sends the stop request `name` to a running tool: the signal itself on Linux; under Wine, SIGINT to the Wine
    process, which Wine hands to the program as a console Ctrl+C."""
    running.send_signal(getattr(signal, name))


def downloads_in_progress(cache):
    """The temporary files of the downloads under way, with their sizes."""
    return {p.name: p.stat().st_size for p in (cache / "archives").glob(".tmp*")}


@pytest.mark.parametrize("name", ["SIGINT", "SIGTERM", "SIGHUP"])
def test_stop_during_a_download_leaves_the_cache_and_the_game_as_they_were(tool, game, server, cache, name):
    if tool.windows and name != "SIGINT":
        pytest.skip("Wine turns only SIGINT into a console event (Ctrl+C); the others end the process as a kill would")
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    before = snapshot(game)
    cached = snapshot(cache)
    size = publish(server, {"Loader": LOADER, "Mod": MOD_3})["packages"][1]["bytes"]
    assert size > 200_000
    # The server sends part of the new archive, then waits: the download stays in progress until the stop.
    release = server.hold("/packages/Mod-3.0.zip", 200_000)
    running = start_stoppable(tool.runner + [tool.binary, *arguments(tool, game, server, cache), "--yes"],
                              stdin=subprocess.DEVNULL, env=tool.environment())
    try:
        wait_for(lambda: any(size >= 65536 for size in downloads_in_progress(cache).values()), "the download")
        assert any(p.name.startswith("kvr-stage-") for p in cache.iterdir())
        stop(tool, running, name)
        out, err = running.communicate(timeout=60)
    finally:
        release.set()
        if running.poll() is None:
            running.kill()
            running.wait()
    assert text(out).endswith(f"  Telechargement : Mod 3.0 ({size / 1e6:.1f} Mo)\n")
    assert text(err) == STOPPED
    assert running.returncode == 1
    assert snapshot(cache) == cached
    assert snapshot(game) == before


def mods(count):
    """`count` small mod packages, each with one plugin of its own."""
    return {f"Mod{n}": ("1.0", {f"BepInEx/plugins/Mod{n}/Mod{n}.dll": (f"MZ mod {n} ".encode() * (500 + n), "replace")})
            for n in range(count)}


@pytest.mark.parametrize("faults, reported", [
    ({}, None),
    ({"Mod1": "digest", "Mod4": "missing"}, "SHA256 incorrect pour Mod1"),
    ({"Mod2": "size", "Mod3": "digest"}, "Taille de fichier incorrecte : BepInEx/plugins/Mod2/Mod2.dll"),
    ({"Mod0": "missing", "Mod5": "missing"}, "Echec de la requete vers {url}: Statut HTTP 404"),
], ids=["all good", "bad digest before a missing archive", "staging fails before a bad digest", "404 first"])
def test_downloads_that_finish_out_of_order_print_and_fail_as_one_by_one(tool, game, server, cache, faults, reported):
    packages = {"Loader": LOADER, **mods(6)}
    manifest = pack_manifest(server, packages, REVISION, stored=STORED)
    for package in manifest["packages"]:
        fault = faults.get(package["id"])
        if fault == "digest":
            package["sha256"] = sha256(b"another archive")
        elif fault == "size":
            package["files"][0]["size"] += 1
        elif fault == "missing":
            del server.routes[package["url"].removeprefix(server.base)]
    server.publish(manifest)
    # The early packages answer late, so that the later ones (and their failures) are done first.
    for package in manifest["packages"][:3]:
        server.hooks[package["url"].removeprefix(server.base)] = lambda count: time.sleep(0.3)
    before = game_files(game)

    result = install(tool, game, server, cache, "--yes")
    out = text(result.stdout)
    # A one-by-one run prints each package's line until the one that fails, and nothing after it.
    downloads = ""
    for package in manifest["packages"]:
        downloads += f"  Telechargement : {package['id']} {package['version']} (0.0 Mo)\n"
        if package["id"] in faults:
            failed = package
            break
    plan = "".join(f"  {p['id']} {p['version']} : a installer/reparer\n" for p in manifest["packages"])
    start = (head(tool, game) + plan + "\n0 fichiers presents ou preferences conservees ; 10 a installer ; "
             "0 anciens/doublons a sauvegarder.\n" + downloads)
    if reported is None:
        line, _ = backup_line(tool, game, out)
        assert out == (start + "\nInstallation a jour : 10 fichiers installes/repares, 0 anciens fichiers "
                       "sauvegardes.\n" + line + KEPT + CLOSING)
        assert text(result.stderr) == ""
        assert result.returncode == 0
        return
    assert out == start
    assert text(result.stderr) == "\nERREUR : " + reported.format(url=failed["url"]) + "\n"
    assert result.returncode == 1
    assert game_files(game) == before
    # No download in progress, no staging folder: only verified archives stay.
    assert sorted(p.name for p in cache.iterdir()) == ["archives"]
    assert all(len(p.name) == 68 for p in (cache / "archives").iterdir())


# Runs a command in namespaces of its own (user, mount, network) where the only name server is a socket on
# 127.0.0.1 that takes every query and never answers: argv[1] is the resolver configuration to use, argv[2:] the
# command, which inherits the socket.
SILENT_NAME_SERVER = r"""
import os, socket, subprocess, sys
subprocess.run(["mount", "--bind", sys.argv[1], "/etc/resolv.conf"], check=True)
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
os.set_inheritable(server.fileno(), True)
os.execv(sys.argv[2], sys.argv[2:])
"""


def has_private_namespaces():
    return subprocess.run(["unshare", "-rmn", "true"], capture_output=True).returncode == 0


def name_server_queried(pid):
    """Whether a query waits unread on the silent name server of the process `pid`'s network."""
    try:
        lines = Path(f"/proc/{pid}/net/udp").read_text().splitlines()[1:]
    except OSError:
        return False
    for line in lines:
        fields = line.split()
        if fields[1] == "0100007F:0035" and int(fields[4].split(":")[1], 16) > 0:
            return True
    return False


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="the system's resolver and namespaces: Linux only")
def test_stop_while_a_host_name_resolves_ends_the_run(tool, game, tmp_path):
    if not has_private_namespaces():
        pytest.skip("unprivileged user namespaces are not available")
    resolver = tmp_path / "resolv.conf"
    # One try that waits half a minute: a run that waits for the resolver is plainly seen to hang.
    resolver.write_text("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
    command = ["unshare", "-rmn", sys.executable, "-c", SILENT_NAME_SERVER, str(resolver), tool.binary, "--check",
               "--game-dir", str(game), "--manifest-url", "https://kvr-manifest.example/client/manifest.json"]
    running = start_stoppable(command, stdin=subprocess.DEVNULL, env=tool.environment())
    try:
        wait_for(lambda: name_server_queried(running.pid), "the name query")
        running.send_signal(signal.SIGINT)
        out, err = running.communicate(timeout=10)
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    assert text(out).endswith("Recuperation de la liste actuelle du serveur...\n")
    assert text(err) == STOPPED
    assert running.returncode == 1


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")),
                    reason="Windows reads a piped standard input to its next line; only a console read ends on Ctrl+C")
def test_stop_at_the_question_leaves_the_cache_as_it_was(tool, game, server, cache):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    publish(server, {"Loader": LOADER, "Mod": MOD_2})
    before = snapshot(game)
    cached = snapshot(cache)
    running = start_stoppable([tool.binary, *arguments(tool, game, server, cache)], stdin=subprocess.PIPE,
                              env=tool.environment())
    try:
        read_until(running.stdout, QUESTION)
        running.send_signal(signal.SIGINT)
        # Standard input stays open: its end would be an answer of its own.
        running.wait(timeout=60)
        out, err = running.stdout.read(), running.stderr.read()
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    assert text(out) == ""
    assert text(err) == STOPPED
    assert running.returncode == 1
    assert snapshot(cache) == cached
    assert snapshot(game) == before
    # The lock went with the run.
    assert install(tool, game, server, cache, input="n\n").returncode == 0


def holds_open(pid, path):
    """Whether the process `pid` has `path` open (Linux)."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{descriptor}") == str(path):
                return True
        except OSError:
            pass
    return False


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="named pipes and /proc: Linux only")
@pytest.mark.parametrize("stops", [["SIGINT"], ["SIGINT", "SIGTERM"]], ids=["one stop", "a second stop"])
def test_stop_during_the_commit_waits_for_its_end_and_a_second_one_ends_at_once(tool, game, server, cache, stops):
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    before = game_files(game)
    state_before = (game / ".kvr-mod-manager" / "state.json").read_bytes()
    new = {"Loader": LOADER_2, "Mod": MOD_2}
    publish(server, new)

    # Once everything is staged, the first staged file becomes a named pipe: each time the commit reads it, the read
    # waits for this test, which sends the file's own bytes.
    staged = {}

    def block_copy(count):
        if count == 2:
            path = next(cache.glob("kvr-stage-*")) / "0"
            staged["path"], staged["bytes"] = path, path.read_bytes()
            path.unlink()
            os.mkfifo(path)
    server.requests.clear()
    server.hooks["/client/manifest.json"] = block_copy
    journal = game / ".kvr-mod-manager" / "transaction.json"
    running = start_stoppable([tool.binary, *arguments(tool, game, server, cache), "--yes"], stdin=subprocess.DEVNULL,
                              env=tool.environment())
    stopped = False
    try:
        wait_for(journal.exists, "the journal")
        while running.poll() is None:
            try:
                # Opens only while the tool opens the pipe for reading: it is then inside the commit.
                pipe = os.open(staged["path"], os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.02)
                continue
            os.set_blocking(pipe, True)
            # Its open returns now that there is a writer; the end of the bytes is its end of the file.
            wait_for(lambda: holds_open(running.pid, staged["path"]), "the open")
            if not stopped:
                # Two different signals, which the system does not merge into one.
                for name in stops:
                    running.send_signal(getattr(signal, name))
                stopped = True
            try:
                os.write(pipe, staged["bytes"])
            except BrokenPipeError:
                pass  # ended by the second stop
            os.close(pipe)
            # A new writer before this reader has seen the end would hand it the bytes twice.
            wait_for(lambda: running.poll() is not None or not holds_open(running.pid, staged["path"]), "the read")
        out, err = running.communicate(timeout=60)
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    assert stopped
    # The first stop is told at once: the player need not press again to see that it was heard.
    assert text(err) == FINISHING
    if len(stops) == 1:
        # The commit ran to its end and the run ended as it would have.
        assert running.returncode == 0
        assert text(out).endswith(KEPT + CLOSING)
        assert not journal.exists()
        assert game_files(game) == {"valheim.exe": b"MZ placeholder", **{
            target: content for _, (_, files) in new.items() for target, (content, _) in files.items()}}
        assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_json(new)
        assert sorted(p.name for p in cache.iterdir()) == ["archives"]
        return

    # Ended on the spot, as a kill would: the journal restores the game folder at the next start.
    assert running.returncode == 1
    assert journal.exists()
    server.hooks.clear()
    restored = install(tool, game, server, cache, input="n\n")
    assert text(restored.stdout).startswith(BANNER + f"Valheim : {tool.canonical(game)}\n" + RESTORING)
    assert restored.returncode == 0
    assert not journal.exists()
    # The copy that the stop on the spot left beside its destination went with the restore.
    assert game_files(game) == before
    assert not [p for p in game.rglob(".kvr-tmp-*")]
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_before


# A mod whose file becomes a folder of the same name in the next revision, and back.
FOO_FILE = ("1.0", {"BepInEx/plugins/Foo": (b"MZ foo as one file", "replace")})
FOO_FOLDER = ("2.0", {"BepInEx/plugins/Foo/Foo.dll": (b"MZ foo in a folder", "replace")})


@pytest.mark.parametrize("first,second", [(FOO_FILE, FOO_FOLDER), (FOO_FOLDER, FOO_FILE)],
                         ids=["file to folder", "folder to file"])
def test_a_name_that_changes_between_file_and_folder_installs(tool, game, server, cache, first, second):
    publish(server, {"Loader": LOADER, "Foo": first})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    publish(server, {"Loader": LOADER, "Foo": second})
    planned = ("  Loader 5.4 : deja present\n  Foo " + second[0] + " : a installer/reparer\n\n"
               "4 fichiers presents ou preferences conservees ; 1 a installer ; 1 anciens/doublons a sauvegarder.\n")
    checked = install(tool, game, server, cache, "--check")
    assert text(checked.stderr) == ""
    assert text(checked.stdout).endswith(planned + "\nVerification terminee. Aucun fichier du jeu modifie.\n")
    assert checked.returncode == 0

    result = install(tool, game, server, cache, "--yes")
    assert text(result.stderr) == ""
    out = text(result.stdout)
    line, backups = backup_line(tool, game, out)
    assert out.endswith("\nInstallation a jour : 1 fichiers installes/repares, 1 anciens fichiers sauvegardes.\n"
                        + line + KEPT + CLOSING)
    assert result.returncode == 0
    [(old_target, (old_content, _))] = first[1].items()
    [(new_target, (new_content, _))] = second[1].items()
    assert (game / new_target).read_bytes() == new_content
    assert (backups / old_target).read_bytes() == old_content
    assert (game / ".kvr-mod-manager" / "state.json").read_bytes() == state_json({"Loader": LOADER, "Foo": second})


@pytest.mark.parametrize("first,second,players,error", [
    (FOO_FILE, FOO_FOLDER, None, "Dossier attendu pour BepInEx/plugins/Foo/Foo.dll : "),
    (FOO_FOLDER, FOO_FILE, "BepInEx/plugins/Foo/notes.txt", "Fichier attendu : "),
], ids=["a file of the player's where a folder must be", "a file of the player's in the folder"])
def test_players_files_in_the_way_of_a_changed_name_are_refused_by_check_and_install(tool, game, server, cache, first,
                                                                                     second, players, error):
    if players is None:
        # The player's own file of that name: the tool never installed it.
        (game / "BepInEx/plugins").mkdir(parents=True, exist_ok=True)
        (game / "BepInEx/plugins/Foo").write_bytes(b"the player's")
        publish(server, {"Loader": LOADER})
    else:
        publish(server, {"Loader": LOADER, "Foo": first})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    if players is not None:
        (game / players).write_bytes(b"the player's")
    publish(server, {"Loader": LOADER, "Foo": second})
    before = snapshot(game)
    separator = "\\" if tool.windows else "/"
    message = error + separator.join([tool.canonical(game), "BepInEx", "plugins", "Foo"])
    for mode in (["--check"], ["--yes"]):
        result = install(tool, game, server, cache, *mode)
        assert text(result.stderr) == "\nERREUR : " + message + "\n", mode
        assert result.returncode == 1
    after = snapshot(game)
    after.pop(".kvr-mod-manager/install.lock", None)
    before.pop(".kvr-mod-manager/install.lock", None)
    assert after == before


def interrupted_install(tool, game, server, cache):
    """Installs the loader and the first build of the mod, then leaves the journal of an update to the second build
    that stopped after it had put the new Mod.dll in place, as a killed run leaves it. Returns the backup folder."""
    publish(server, {"Loader": LOADER, "Mod": MOD_1})
    assert install(tool, game, server, cache, "--yes").returncode == 0
    run_id = "1765000000123456700-4242"
    backups = game / "KVR-backups" / run_id
    mod = "BepInEx/plugins/Mod/Mod.dll"
    (backups / mod).parent.mkdir(parents=True)
    shutil.copyfile(game / mod, backups / mod)
    state = json.loads((game / ".kvr-mod-manager" / "state.json").read_bytes())
    journal = {"schema_version": 1, "run_id": run_id, "original_state": state, "records": [
        {"target": mod, "original_hash": sha256(MOD_1[1][mod][0]), "installed_hash": sha256(MOD_2[1][mod][0])}]}
    (game / ".kvr-mod-manager" / "transaction.json").write_text(json.dumps(journal, indent=2))
    (game / mod).write_bytes(MOD_2[1][mod][0])
    return backups


def test_a_kept_copy_with_other_bytes_never_stops_the_restore(tool, game, server, cache):
    backups = interrupted_install(tool, game, server, cache)
    mod = "BepInEx/plugins/Mod/Mod.dll"
    # An earlier restore stopped after keeping the player's first edit; the player (or the game) edited it again.
    kept = backups / "modifies-apres-installation"
    (kept / mod).parent.mkdir(parents=True)
    (kept / mod).write_bytes(b"edit 1")
    (game / mod).write_bytes(b"edit 2")
    result = install(tool, game, server, cache, input="n\n")
    assert text(result.stderr) == ""
    separator = "\\" if tool.windows else "/"
    kept_line = ("Fichiers modifies depuis l'installation conserves dans : " + tool.canonical(game) + separator +
                 "KVR-backups" + separator + backups.name + separator + "modifies-apres-installation\n")
    assert text(result.stdout).startswith(BANNER + f"Valheim : {tool.canonical(game)}\n" + RESTORING + kept_line)
    assert result.returncode == 0
    assert not (game / ".kvr-mod-manager" / "transaction.json").exists()
    assert (game / mod).read_bytes() == MOD_1[1][mod][0]
    assert (kept / mod).read_bytes() == b"edit 1"
    assert (kept / "BepInEx/plugins/Mod/Mod (2).dll").read_bytes() == b"edit 2"


def test_a_restore_that_keeps_nothing_says_nothing_of_kept_files(tool, game, server, cache):
    interrupted_install(tool, game, server, cache)
    result = install(tool, game, server, cache, input="n\n")
    assert text(result.stderr) == ""
    assert text(result.stdout).startswith(BANNER + f"Valheim : {tool.canonical(game)}\n" + RESTORING +
                                          "Recuperation de la liste actuelle du serveur...\n")
    assert "conserves dans" not in text(result.stdout)
    assert result.returncode == 0


def test_copies_a_killed_run_left_beside_the_targets_go_at_the_next_start(tool, game, server, cache):
    interrupted_install(tool, game, server, cache)
    copies = [game / "BepInEx/plugins/Mod/.kvr-tmp-Ab12Cd", game / ".kvr-mod-manager/.kvr-tmp-Xy34Zw"]
    players = [game / "BepInEx/plugins/Mod/.kvr-tmp-notes", game / "BepInEx/plugins/Mod/.tmpAb12Cd",
               game / "BepInEx/config/.kvr-tmp-Ab12Cd"]
    for path in copies + players:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"8 MiB of a half-made copy")
    result = install(tool, game, server, cache, input="n\n")
    assert result.returncode == 0, text(result.stderr)
    assert [path for path in copies if path.exists()] == []
    # Only the folders the journal names are looked at, and only names the tool makes.
    assert [path for path in players if path.exists()] == players


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")),
                    reason="Windows reads a piped standard input to its next line; only a console read ends on Ctrl+C")
def test_stop_after_a_restore_says_the_restore_changed_the_game_folder(tool, game, server, cache):
    interrupted_install(tool, game, server, cache)
    publish(server, {"Loader": LOADER, "Mod": MOD_2})
    running = start_stoppable([tool.binary, *arguments(tool, game, server, cache)], stdin=subprocess.PIPE,
                              env=tool.environment())
    try:
        read_until(running.stdout, QUESTION)
        running.send_signal(signal.SIGINT)
        running.wait(timeout=60)
        err = running.stderr.read()
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    assert text(err) == "\nERREUR : Arret demande : installation precedente restauree, aucun autre fichier du jeu modifie\n"
    assert running.returncode == 1
    mod = "BepInEx/plugins/Mod/Mod.dll"
    assert (game / mod).read_bytes() == MOD_1[1][mod][0]
