"""kvr-pack, the operator's command: a manifest built from a pack file and local archives is served, installed by
kvr-mod-manager and passed by `kvr-pack verify`; the faults of a published pack that verify reports, alone and all at
once; the operator's mistakes that build refuses, each with its line, writing nothing."""

import io
import json
import signal
import subprocess
import time
import zipfile

import pytest

from conftest import text
from pack_server import archive, sha256

LOADER = {
    "BepInExPack/winhttp.dll": b"MZ loader " * 300,
    "BepInExPack/doorstop_config.ini": b"[General]\nenabled = true\n",
    "BepInExPack/BepInEx/core/BepInEx.Preloader.dll": b"MZ preloader " * 50,
    "BepInExPack/BepInEx/config/BepInEx.cfg": b"[Logging]\nConsole = false\n",
    "BepInExPack/README.md": b"# BepInEx pack\n",
}
MOD = {
    "plugins/Mod.dll": b"MZ the mod " * 100,
    "plugins/Mod.xml": b"<doc/>\n",
    "icon.png": b"\x89PNG not really",
    "manifest.json": b"{}",
}

# Lines 1 to 3, then the loader's package from line 5 (its rules on lines 11 to 14), then the mod's from line 17: its
# url on line 20, its archive on 21, its first rule on 23 and any extra rule from line 24.
PACK = """manifest_url = "{manifest_url}"
server = "KVR Test"
game_version = "0.219.16"

[[package]]
id = "BepInExPack"
version = "5.4"
url = "{base}/packages/BepInExPack.zip"
archive = "archives/BepInExPack.zip"
files = [
  {{ from = "BepInExPack/winhttp.dll", to = "" }},
  {{ from = "BepInExPack/doorstop_config.ini", to = "" }},
  {{ from = "BepInExPack/BepInEx/", to = "BepInEx/" }},
  {{ from = "BepInExPack/BepInEx/config/", to = "BepInEx/config/", mode = "seed" }},
]

[[package]]
id = "Mod"
version = "1.0"
url = "{mod_url}"
archive = "archives/Mod.zip"
files = [
  {{ from = "plugins/", to = "BepInEx/plugins/Mod/" }},
{extra}]
"""

INVALID = "\nERREUR : Pack invalide : {} erreur{}, aucun manifeste ecrit\n"


def write_pack(folder, server, extra="", mod_url=None, loader=LOADER, mod=MOD):
    """The pack file and its local archives in `folder`; returns the archives' bytes by package id."""
    (folder / "archives").mkdir(exist_ok=True)
    zips = {"BepInExPack": archive(loader, stored={"BepInExPack/winhttp.dll"}), "Mod": archive(mod)}
    for package_id, data in zips.items():
        (folder / "archives" / f"{package_id}.zip").write_bytes(data)
    (folder / "pack.toml").write_text(PACK.format(manifest_url=server.manifest_url, base=server.base,
                                                  mod_url=mod_url or f"{server.base}/packages/Mod.zip", extra=extra))
    return zips


def file_spec(entry, target, data, mode="replace"):
    return {"entry": entry, "target": target, "sha256": sha256(data), "size": len(data), "mode": mode}


def expected_manifest(server, zips):
    loader = [
        file_spec("BepInExPack/BepInEx/config/BepInEx.cfg", "BepInEx/config/BepInEx.cfg",
                  LOADER["BepInExPack/BepInEx/config/BepInEx.cfg"], "seed"),
        file_spec("BepInExPack/BepInEx/core/BepInEx.Preloader.dll", "BepInEx/core/BepInEx.Preloader.dll",
                  LOADER["BepInExPack/BepInEx/core/BepInEx.Preloader.dll"]),
        file_spec("BepInExPack/doorstop_config.ini", "doorstop_config.ini", LOADER["BepInExPack/doorstop_config.ini"]),
        file_spec("BepInExPack/winhttp.dll", "winhttp.dll", LOADER["BepInExPack/winhttp.dll"]),
    ]
    mod = [
        file_spec("plugins/Mod.dll", "BepInEx/plugins/Mod/Mod.dll", MOD["plugins/Mod.dll"]),
        file_spec("plugins/Mod.xml", "BepInEx/plugins/Mod/Mod.xml", MOD["plugins/Mod.xml"]),
    ]
    packages = [
        {"id": package_id, "version": version, "url": f"{server.base}/packages/{package_id}.zip",
         "sha256": sha256(zips[package_id]), "bytes": len(zips[package_id]), "files": files}
        for package_id, version, files in (("BepInExPack", "5.4", loader), ("Mod", "1.0", mod))
    ]
    revision = sha256(json.dumps(packages, separators=(",", ":")).encode())
    return {"schema_version": 1, "revision": revision, "server": "KVR Test", "game_version": "0.219.16",
            "packages": packages}


def build(pack_tool, folder, *extra):
    return pack_tool.run("build", "pack.toml", "--allow-local-http", *extra, cwd=folder)


def serve(server, manifest, zips):
    server.publish(json.dumps(manifest, indent=2).encode() if isinstance(manifest, dict) else manifest)
    for package_id, data in zips.items():
        server.routes[f"/packages/{package_id}.zip"] = data


def verify(pack_tool, server):
    return pack_tool.run("verify", server.manifest_url, "--allow-local-http")


def verify_head(manifest, downloads=("BepInExPack 5.4", "Mod 1.0")):
    return ("Recuperation du manifeste...\n"
            f"KVR Test | Valheim 0.219.16 | revision {manifest['revision'][:12]}\n"
            + "".join(f"  Telechargement : {name} (0.0 Mo)\n" for name in downloads))


def test_built_pack_is_installed_by_the_player_tool_and_passes_verify(pack_tool, tool, server, game, tmp_path):
    zips = write_pack(tmp_path, server)
    result = build(pack_tool, tmp_path)
    expected = expected_manifest(server, zips)
    assert text(result.stderr) == ""
    assert text(result.stdout) == (
        f"Manifeste ecrit : manifest.json\n2 paquets, 6 fichiers, revision {expected['revision'][:12]}\n")
    assert result.returncode == 0
    written = (tmp_path / "manifest.json").read_bytes()
    assert written == (json.dumps(expected, indent=2) + "\n").encode()

    # The same pack file and archives give the same bytes, wherever the manifest goes.
    again = build(pack_tool, tmp_path, "--output", "published.json")
    assert again.returncode == 0, text(again.stderr)
    assert (tmp_path / "published.json").read_bytes() == written

    serve(server, written, zips)
    installed = tool.run("--game-dir", tool.path(game), "--manifest-url", server.manifest_url, "--allow-local-http",
                         "--cache-dir", tool.path(tmp_path / "cache"), "--yes")
    assert installed.returncode == 0, text(installed.stderr)
    for package in expected["packages"]:
        source = LOADER if package["id"] == "BepInExPack" else MOD
        for spec in package["files"]:
            assert (game / spec["target"]).read_bytes() == source[spec["entry"]]
    assert not (game / "README.md").exists() and not (game / "BepInEx" / "plugins" / "Mod" / "icon.png").exists()

    checked = verify(pack_tool, server)
    assert text(checked.stderr) == ""
    assert text(checked.stdout) == verify_head(expected) + (
        f"Verifie : 2 paquets, 6 fichiers, {len(zips['BepInExPack']) + len(zips['Mod'])} octets\n")
    assert checked.returncode == 0


def replaced_in_place(data):
    """The archive with one byte of its first entry's header changed: same size, another digest."""
    changed = bytearray(data)
    changed[10] ^= 0x01
    return bytes(changed)


def plant_missing_entry(manifest, zips):
    manifest["packages"][1]["files"].append(
        file_spec("plugins/Gone.dll", "BepInEx/plugins/Mod/Gone.dll", b"MZ gone"))


def plant_wrong_size(manifest, zips):
    manifest["packages"][0]["files"][3]["size"] += 1


def plant_replaced_archive(manifest, zips):
    zips["Mod"] = replaced_in_place(zips["Mod"])


def plant_other_archive_size(manifest, zips):
    zips["Mod"] = zips["Mod"] + b"\0"


def plant_unreachable_url(manifest, zips):
    manifest["packages"][1]["url"] = manifest["packages"][1]["url"].replace("Mod.zip", "Missing.zip")


def plant_missing_loader_entry(manifest, zips):
    manifest["packages"][0]["files"].append(file_spec("BepInExPack/Gone.dll", "BepInEx/core/Gone.dll", b"MZ gone"))


SHA256_LINE = "paquet Mod : SHA256 incorrect pour Mod"
WRONG_SIZE_LINE = "paquet BepInExPack, fichier winhttp.dll : Taille de fichier incorrecte : winhttp.dll"

# name: what is planted, the lines reported, the packages and files checked
PUBLISHED_FAULTS = [
    ("archive replaced on the host", [plant_replaced_archive], [SHA256_LINE], 1, 4),
    ("archive of another size", [plant_other_archive_size],
     ["paquet Mod : Taille de l'archive inattendue : Mod"], 1, 4),
    ("entry missing from an archive", [plant_missing_entry],
     ["paquet Mod, fichier BepInEx/plugins/Mod/Gone.dll : "
      "Entree ZIP manquante : plugins/Gone.dll: no entry of that name"], 2, 7),
    ("wrong size", [plant_wrong_size], [WRONG_SIZE_LINE], 2, 6),
    ("unreachable URL", [plant_unreachable_url],
     ["paquet Mod : Echec de la requete vers {base}/packages/Missing.zip: Statut HTTP 404"], 1, 4),
    ("several at once", [plant_wrong_size, plant_missing_loader_entry, plant_replaced_archive],
     [WRONG_SIZE_LINE, "paquet BepInExPack, fichier BepInEx/core/Gone.dll : "
      "Entree ZIP manquante : BepInExPack/Gone.dll: no entry of that name", SHA256_LINE], 1, 5),
]


@pytest.mark.parametrize("plants, lines, packages, files", [case[1:] for case in PUBLISHED_FAULTS],
                         ids=[case[0] for case in PUBLISHED_FAULTS])
def test_verify_reports_each_published_fault(pack_tool, server, tmp_path, plants, lines, packages, files):
    zips = write_pack(tmp_path, server)
    manifest = expected_manifest(server, zips)
    for plant in plants:
        plant(manifest, zips)
    serve(server, manifest, zips)

    result = verify(pack_tool, server)
    checked_bytes = len(zips["BepInExPack"]) + (len(zips["Mod"]) if packages == 2 else 0)
    assert text(result.stdout) == verify_head(manifest) + "".join(
        f"Defaut : {line.format(base=server.base)}\n" for line in lines) + (
        f"Verifie : {packages} paquet{'s' if packages > 1 else ''}, {files} fichiers, {checked_bytes} octets\n")
    count = len(lines)
    assert text(result.stderr) == f"\nERREUR : Pack publie en defaut : {count} erreur{'s' if count > 1 else ''}\n"
    assert result.returncode == 1


def test_verify_reports_a_manifest_the_client_refuses(pack_tool, server, tmp_path):
    zips = write_pack(tmp_path, server)
    manifest = expected_manifest(server, zips)
    manifest["packages"][1]["files"][0]["target"] = "valheim.exe"
    serve(server, manifest, zips)
    result = verify(pack_tool, server)
    assert text(result.stdout) == ("Recuperation du manifeste...\n"
                                   "Defaut : manifeste : Destination hors des mods : valheim.exe\n"
                                   "Verifie : 0 paquets, 0 fichiers, 0 octets\n")
    assert text(result.stderr) == "\nERREUR : Pack publie en defaut : 1 erreur\n"
    assert result.returncode == 1
    assert server.requests == ["/client/manifest.json"]


def symbolic_link_archive(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zipped:
        for name, data in files.items():
            zipped.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data)
        link = zipfile.ZipInfo("plugins/Link.dll", date_time=(2024, 1, 1, 0, 0, 0))
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        zipped.writestr(link, "Mod.dll")
    return out.getvalue()


OPERATOR_MISTAKES = {
    "a rule that takes nothing": (
        {"extra": '  { from = "config/", to = "BepInEx/config/" },\n'},
        ["pack.toml:24: paquet Mod : la regle ne prend aucune entree de l'archive : config/"]),
    "two entries to one target": (
        {"extra": '  { from = "icon.png", to = "BepInEx/plugins/Mod/Mod.dll" },\n'},
        ["pack.toml:23: paquet Mod : entree plugins/Mod.dll -> BepInEx/plugins/Mod/Mod.dll : "
         "Destination dupliquee : BepInEx/plugins/Mod/Mod.dll"]),
    "a target outside the mod folders": (
        {"extra": '  { from = "icon.png", to = "" },\n'},
        ["pack.toml:24: paquet Mod : entree icon.png -> icon.png : Destination hors des mods : icon.png"]),
    "a misspelt mode": (
        {"extra": '  { from = "icon.png", to = "BepInEx/plugins/Mod/", mdoe = "seed" },\n'},
        ["pack.toml:24: paquet Mod : cle inconnue : mdoe"]),
    "a folder rule sent to a file": (
        {"extra": '  { from = "plugins/", to = "BepInEx/plugins/Mod.dll" },\n'},
        ["pack.toml:24: paquet Mod : la regle d'un dossier doit aller dans un dossier : BepInEx/plugins/Mod.dll",
         "pack.toml:24: paquet Mod : regle en double : plugins/"]),
    "a package URL the client refuses": (
        {"mod_url": "https://elsewhere.example/Mod.zip"},
        ["pack.toml:20: paquet Mod : Source non autorisee pour Mod"]),
    "a local archive that is not a ZIP": (
        {"mod": None},
        ["pack.toml:21: paquet Mod : archive archives/Mod.zip illisible : not a ZIP archive"]),
    "a symbolic link in an archive": (
        {"mod": "link"},
        ["pack.toml:23: paquet Mod : entree plugins/Link.dll -> BepInEx/plugins/Mod/Link.dll : "
         "Lien symbolique dans le ZIP"]),
}


# Several at once: on one line, the archive's own faults come before those the client's checks find in the result.
@pytest.mark.parametrize("names", [[name] for name in OPERATOR_MISTAKES] + [[
    "a rule that takes nothing", "a package URL the client refuses", "a symbolic link in an archive",
    "two entries to one target"]], ids=list(OPERATOR_MISTAKES) + ["several at once"])
def test_build_reports_each_operator_mistake_with_its_line_and_writes_nothing(pack_tool, server, tmp_path, names):
    options, expected = {"extra": ""}, []
    for name in names:
        change, lines = OPERATOR_MISTAKES[name]
        for key, value in change.items():
            options[key] = options.get(key, "") + value if key == "extra" else value
        expected += lines
    mod = options.pop("mod", MOD)
    write_pack(tmp_path, server, **options)
    if mod is None:
        (tmp_path / "archives" / "Mod.zip").write_bytes(b"PK not an archive at all")
    elif mod == "link":
        (tmp_path / "archives" / "Mod.zip").write_bytes(symbolic_link_archive(MOD))

    result = build(pack_tool, tmp_path)
    expected.sort(key=lambda line: int(line.split(":")[1]))
    assert text(result.stdout) == "".join(line + "\n" for line in expected)
    assert text(result.stderr) == INVALID.format(len(expected), "s" if len(expected) > 1 else "")
    assert result.returncode == 1
    assert not (tmp_path / "manifest.json").exists()


def test_build_fetches_an_archive_that_has_no_local_copy(pack_tool, server, tmp_path):
    zips = write_pack(tmp_path, server)
    pack = (tmp_path / "pack.toml").read_text()
    (tmp_path / "pack.toml").write_text(pack.replace('archive = "archives/Mod.zip"\n', ""))
    (tmp_path / "archives" / "Mod.zip").unlink()
    server.routes["/packages/Mod.zip"] = zips["Mod"]

    result = build(pack_tool, tmp_path)
    expected = expected_manifest(server, zips)
    assert text(result.stderr) == ""
    assert text(result.stdout) == ("  Telechargement : Mod 1.0\n" "Manifeste ecrit : manifest.json\n"
                                   f"2 paquets, 6 fichiers, revision {expected['revision'][:12]}\n")
    assert result.returncode == 0
    assert (tmp_path / "manifest.json").read_bytes() == (json.dumps(expected, indent=2) + "\n").encode()
    assert server.requests == ["/packages/Mod.zip"]


def test_build_reports_an_archive_it_cannot_fetch(pack_tool, server, tmp_path):
    write_pack(tmp_path, server)
    pack = (tmp_path / "pack.toml").read_text()
    (tmp_path / "pack.toml").write_text(pack.replace('archive = "archives/Mod.zip"\n', ""))
    result = build(pack_tool, tmp_path)
    assert text(result.stdout) == (
        "  Telechargement : Mod 1.0\n"
        f"pack.toml:20: paquet Mod : telechargement impossible : Echec de la requete vers {server.base}"
        "/packages/Mod.zip: Statut HTTP 404\n")
    assert text(result.stderr) == INVALID.format(1, "")
    assert result.returncode == 1
    assert not (tmp_path / "manifest.json").exists()


USAGE = ("Usage: kvr-pack build PACK_FILE [--output FILE] [--allow-local-http]\n"
         "       kvr-pack verify MANIFEST_URL [--allow-local-http]\n"
         "Run with --help for more information.\n")


@pytest.mark.parametrize("arguments, message", [
    ([], "A subcommand is required"),
    (["build"], "PACK_FILE is required"),
    (["verify", "https://a.example/m.json", "extra"], "The following argument was not expected: extra"),
    (["build", "pack.toml", "--output", "a.json", "--output", "b.json"], None),
])
def test_command_line_the_parser_rejects(pack_tool, tmp_path, arguments, message):
    result = pack_tool.run(*arguments, cwd=tmp_path)
    assert text(result.stdout) == ""
    if message is not None:
        assert text(result.stderr) == message + "\n" + USAGE
    assert text(result.stderr).endswith(USAGE)
    assert result.returncode == 2


def test_help_and_version(pack_tool):
    version = pack_tool.run("--version")
    assert (text(version.stdout), version.returncode) == ("kvr-pack 0.1.0\n", 0)
    shown = pack_tool.run("--help")
    assert text(shown.stdout).startswith(
        "Outil de l'operateur du serveur : fabrique le manifeste d'un pack et verifie un pack publie.\n")
    assert "build" in text(shown.stdout) and "verify" in text(shown.stdout)
    assert shown.returncode == 0


def test_verify_refuses_a_plain_http_manifest_url_without_the_option(pack_tool, server):
    result = pack_tool.run("verify", server.manifest_url)
    assert (text(result.stdout), text(result.stderr)) == ("", "\nERREUR : Le manifeste doit utiliser HTTPS\n")
    assert result.returncode == 1
    assert server.requests == []


def test_a_missing_archive_is_reported_alone_not_with_the_faults_of_the_whole_pack(pack_tool, server, tmp_path):
    # Without the loader's archive the pack has no loader files: that says nothing until the archive is there.
    write_pack(tmp_path, server)
    (tmp_path / "archives" / "BepInExPack.zip").unlink()
    result = build(pack_tool, tmp_path)
    assert text(result.stdout) == ("pack.toml:9: paquet BepInExPack : archive archives/BepInExPack.zip illisible : "
                                   f"{pack_tool.not_found_text}\n")
    assert text(result.stderr) == INVALID.format(1, "")
    assert result.returncode == 1


def default_stop_handling():
    for name in ("SIGINT", "SIGTERM", "SIGHUP"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)


def test_verify_leaves_no_temporary_folder_even_when_stopped(pack_tool, server, tmp_path):
    if pack_tool.windows:
        pytest.skip("the Windows side takes its temporary folder from the prefix, not from TMPDIR")
    zips = write_pack(tmp_path, server)
    serve(server, expected_manifest(server, zips), zips)
    temp = tmp_path / "temp"
    temp.mkdir()
    passed = pack_tool.run("verify", server.manifest_url, "--allow-local-http", env={"TMPDIR": str(temp)})
    assert passed.returncode == 0, text(passed.stderr)
    assert list(temp.iterdir()) == []

    # The server sends the start of the mod's archive, then waits until the stop has been handled.
    release = server.hold("/packages/Mod.zip", 100)
    running = subprocess.Popen([pack_tool.binary, "verify", server.manifest_url, "--allow-local-http"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=default_stop_handling,
                               env=pack_tool.environment({"TMPDIR": str(temp)}))
    try:
        deadline = time.monotonic() + 60
        while not list(temp.glob("kvr-verify-*/archives/.tmp*")) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert list(temp.glob("kvr-verify-*/archives/.tmp*")), "the download did not start"
        running.send_signal(signal.SIGINT)
        out, err = running.communicate(timeout=60)
    finally:
        release.set()
        if running.poll() is None:
            running.kill()
            running.wait()
    assert text(out).endswith("  Telechargement : Mod 1.0 (0.0 Mo)\n")
    assert text(err) == "\nERREUR : Arret demande : aucun manifeste ecrit\n"
    assert running.returncode == 1
    assert list(temp.iterdir()) == []
