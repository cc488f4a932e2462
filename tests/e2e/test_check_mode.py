"""The check mode against a pack served on 127.0.0.1: the whole output, refusals, and nothing changed on disk."""

import os
import signal
import subprocess
import time

import pytest

from conftest import BANNER, pack_manifest, read_until, snapshot, text

REVISION = "0123456789abcdef" * 4
FILES = {
    "winhttp.dll": b"MZ loader",
    "BepInEx/core/BepInEx.Preloader.dll": b"MZ preloader",
    "BepInEx/plugins/Mod.dll": b"MZ the mod, build 2",
}


def pack(server):
    """Two packages: the loader and one mod."""
    names = list(FILES)
    return pack_manifest(server, {"Loader": ("5.4", {name: (FILES[name], "replace") for name in names[:2]}),
                                  "Mod": ("1.0", {name: (FILES[name], "replace") for name in names[2:]})}, REVISION)


def check(tool, game, server, *extra):
    return tool.run("--game-dir", tool.path(game), "--check", "--manifest-url", server.manifest_url,
                    "--allow-local-http", *extra)


def test_check_prints_the_plan_and_changes_nothing(tool, game, server):
    server.publish(pack(server))
    (game / "BepInEx" / "plugins" / "old").mkdir(parents=True)
    (game / "BepInEx" / "plugins" / "Mod.dll").write_bytes(FILES["BepInEx/plugins/Mod.dll"])
    (game / "BepInEx" / "plugins" / "old" / "MOD.dll").write_bytes(b"MZ the mod, build 1")
    before = snapshot(game)

    result = check(tool, game, server, "--yes")
    assert text(result.stderr) == ""
    assert text(result.stdout) == (
        BANNER + f"Valheim : {tool.canonical(game)}\n"
        "Recuperation de la liste actuelle du serveur...\n"
        "KVR Test | Valheim 0.219.16 | revision 0123456789ab\n\n"
        "  Loader 5.4 : a installer/reparer\n"
        "  Mod 1.0 : deja present\n"
        "\n1 fichiers presents ou preferences conservees ; 2 a installer ; 1 anciens/doublons a sauvegarder.\n"
        "\nVerification terminee. Aucun fichier du jeu modifie.\n")
    assert result.returncode == 0
    assert snapshot(game) == before
    assert server.requests == ["/client/manifest.json"]


def test_pending_journal_is_refused_and_left_in_place(tool, game, server):
    server.publish(pack(server))
    journal = game / ".kvr-mod-manager" / "transaction.json"
    journal.parent.mkdir()
    journal.write_text("{}")
    result = check(tool, game, server)
    assert result.returncode == 1
    assert text(result.stderr) == (
        "\nERREUR : Installation interrompue : relancez sans --check pour restaurer les fichiers.\n")
    assert journal.read_text() == "{}"
    assert server.requests == []


def test_plain_http_needs_the_local_option_before_any_request(tool, game, server):
    server.publish(pack(server))
    result = tool.run("--game-dir", tool.path(game), "--check", "--manifest-url", server.manifest_url)
    assert result.returncode == 1
    assert text(result.stdout) == BANNER + f"Valheim : {tool.canonical(game)}\n"
    assert text(result.stderr) == "\nERREUR : Le manifeste doit utiliser HTTPS\n"
    assert server.requests == []
    assert not (game / ".kvr-mod-manager").exists()


def broken(change):
    def apply(server):
        manifest = pack(server)
        change(manifest, server)
        return manifest
    return apply


INVALID = [
    ("schema 2", broken(lambda m, s: m.update(schema_version=2)),
     "Version de manifeste non prise en charge : 2"),
    ("missing member", broken(lambda m, s: m.pop("server")),
     "Manifeste JSON invalide: missing field `server`"),
    ("target outside the mod areas", broken(lambda m, s: m["packages"][1]["files"][0].update(target="valheim.exe")),
     "Destination hors des mods : valheim.exe"),
    # Control characters chosen by the server reach the console escaped: no screen clearing, no window title.
    ("control characters in a target", broken(
        lambda m, s: m["packages"][1]["files"][0].update(target="BepInEx/plugins/\x1b[2J\x1b]0;pwn\x07.dll")),
     "Caractere de chemin interdit : BepInEx/plugins/\\x1B[2J\\x1B]0;pwn\\x07.dll"),
    ("no loader", broken(lambda m, s: m["packages"][0]["files"][0].update(target="BepInEx/core/other.dll")),
     "Chargeur BepInEx absent du manifeste"),
    # The loader package puts a file where the mod package needs a folder, in another letter case.
    ("a file where another target needs a folder", broken(lambda m, s: m["packages"][0]["files"].append(
        {**m["packages"][0]["files"][0], "target": "bepinex/PLUGINS/mod.dll/Extra.dll"})),
     "Destination en conflit avec un dossier : BepInEx/plugins/Mod.dll"),
    ("package on another port", broken(
        lambda m, s: m["packages"][1].update(url=s.base.rsplit(":", 1)[0] + ":9/packages/Mod.zip")),
     "Source non autorisee pour Mod"),
    ("package on localhost", broken(
        lambda m, s: m["packages"][1].update(url=s.base.replace("127.0.0.1", "localhost") + "/packages/Mod.zip")),
     "Source non autorisee pour Mod"),
    ("package URL not absolute", broken(lambda m, s: m["packages"][1].update(url="Mod.zip")),
     "relative URL without a base"),
    ("too large", lambda s: b" " * (4 * 1024 * 1024 - 1) + b"{}", "Manifeste trop volumineux"),
    ("empty", lambda s: b"", "Manifeste JSON invalide: "),
]


@pytest.mark.parametrize("name,manifest,message", INVALID, ids=[case[0] for case in INVALID])
def test_invalid_manifest_ends_the_check_with_its_message(tool, game, server, name, manifest, message):
    server.publish(manifest(server))
    result = check(tool, game, server)
    assert result.returncode == 1
    assert text(result.stdout) == (BANNER + f"Valheim : {tool.canonical(game)}\n"
                                   "Recuperation de la liste actuelle du serveur...\n")
    if message.endswith(": "):
        assert text(result.stderr).startswith("\nERREUR : " + message)
    else:
        assert text(result.stderr) == f"\nERREUR : {message}\n"
    assert b"\x1b" not in result.stdout + result.stderr
    assert not (game / ".kvr-mod-manager").exists()


@pytest.mark.skipif(bool(os.environ.get("KVR_RUNNER")), reason="named pipes: Linux only")
def test_state_file_that_is_a_named_pipe_is_refused_without_waiting(tool, game, server):
    server.publish(pack(server))
    (game / ".kvr-mod-manager").mkdir()
    os.mkfifo(game / ".kvr-mod-manager" / "state.json")
    before = snapshot(game)
    # A run that waits for a writer fails by the time limit instead of holding the test suite.
    result = tool.run("--game-dir", tool.path(game), "--check", "--manifest-url", server.manifest_url,
                      "--allow-local-http", timeout=30)
    assert text(result.stderr) == "\nERREUR : Lecture de l'etat local KVR: not a regular file\n"
    assert result.returncode == 1
    assert snapshot(game) == before


QUESTION = "\nInstaller avec sauvegarde des fichiers remplaces ? [O/n] "
INTERRUPTED = "\nERREUR : Installation interrompue : relancez sans --check pour restaurer les fichiers.\n"
STOPPED = "\nERREUR : Arret demande : aucun fichier du jeu modifie\n"
BIG = 2 << 30


def with_big_files(server, game, count=3):
    """The pack plus a package of `count` files of 2 GiB (three make a 6 GiB plan), each in the game folder as a sparse file of that size whose
    digest is not the manifest's, so that the check reads every one to its end. Returns the manifest and the files."""
    manifest = pack(server)
    files = []
    for index in range(count):
        target = f"BepInEx/plugins/Big/Big{index}.dll"
        path = game / target
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as sparse:
            sparse.truncate(BIG)
        files.append({"entry": target, "target": target, "sha256": "0" * 64, "size": BIG, "mode": "replace"})
    manifest["packages"].append({"id": "Big", "version": "1.0", "url": f"{server.base}/packages/Big-1.0.zip",
                                 "sha256": "0" * 64, "bytes": 1000, "files": files})
    return manifest, [game / f["target"] for f in files]


def opened_by_any_process(paths):
    """Whether some process has one of `paths` open (Linux's /proc; under Wine the program is a Linux process too)."""
    wanted = {str(path) for path in paths}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                if os.readlink(f"/proc/{pid}/fd/{descriptor}") in wanted:
                    return True
            except OSError:
                pass
    return False


def default_stop_handling():
    """Gives the child the system's default handling of the stop signals (the suite may run with them ignored)."""
    for name in ("SIGINT", "SIGTERM", "SIGHUP"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)


@pytest.mark.parametrize("mode", ["--check", "--yes"])
@pytest.mark.parametrize("name", ["SIGINT", "SIGTERM"])
def test_stop_while_the_plan_hashes_ends_the_run_before_its_plan(tool, game, server, tmp_path, name, mode):
    if tool.windows and name != "SIGINT":
        pytest.skip("Wine turns only SIGINT into a console event (Ctrl+C); the others end the process as a kill would")
    manifest, big = with_big_files(server, game)
    server.publish(manifest)
    cache = tmp_path / "cache"
    running = subprocess.Popen(
        tool.runner + [tool.binary, "--game-dir", tool.path(game), mode, "--manifest-url", server.manifest_url,
                       "--allow-local-http", "--cache-dir", tool.path(cache)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=tool.environment(),
        preexec_fn=default_stop_handling)
    try:
        deadline = time.monotonic() + 60
        while running.poll() is None and not opened_by_any_process(big):
            assert time.monotonic() < deadline, "timed out waiting for the hashing"
            time.sleep(0.02)
        assert running.poll() is None, f"the check ended before its hashing was seen: {running.communicate()}"
        running.send_signal(getattr(signal, name))
        out, err = running.communicate(timeout=60)
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    # The plan is never printed: the summary line of the manifest is the last.
    assert text(out) == (BANNER + f"Valheim : {tool.canonical(game)}\n"
                         "Recuperation de la liste actuelle du serveur...\n"
                         "KVR Test | Valheim 0.219.16 | revision 0123456789ab\n\n")
    assert text(err) == STOPPED
    assert running.returncode == 1
    # The install took its lock, and left nothing else; the check not even that.
    assert sorted(p.name for p in (game / ".kvr-mod-manager").glob("*")) == ([] if mode == "--check" else
                                                                             ["install.lock"])
    assert not (game / "KVR-backups").exists()
    assert not cache.exists()
    assert all(path.stat().st_size == BIG for path in big)


def test_check_beside_a_live_install_says_that_it_uses_the_folder(tool, game, server, tmp_path):
    server.publish(pack(server))
    journal = game / ".kvr-mod-manager" / "transaction.json"
    running = subprocess.Popen(
        tool.runner + [tool.binary, "--game-dir", tool.path(game), "--manifest-url", server.manifest_url,
                       "--allow-local-http", "--cache-dir", tool.path(tmp_path / "cache")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=tool.environment())
    try:
        read_until(running.stdout, QUESTION)
        # The journal of a live run, as while it commits: the run holds the lock meanwhile.
        journal.write_text("{}")
        beside = check(tool, game, server)
        error = text(beside.stderr)
        assert error.startswith("\nERREUR : Une autre installation KVR utilise deja ce dossier: "), error
        assert error.endswith("(os error 33)\n" if tool.windows else "(os error 11)\n"), error
        assert beside.returncode == 1
        out, _ = running.communicate(b"n\n", timeout=60)
        assert text(out) == "Installation annulee. Aucun mod modifie.\n"
        assert running.returncode == 0
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
    # The run has ended: its journal is an interrupted install's, and the check let the lock go.
    after = check(tool, game, server)
    assert text(after.stderr) == INTERRUPTED
    assert after.returncode == 1
    assert journal.read_text() == "{}"
