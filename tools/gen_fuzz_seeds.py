#!/usr/bin/env python3
"""Writes the starting corpora of the fuzz targets into tests/fuzz/corpus/TARGET/seed-*: each reader gets a few
well-formed inputs taken from the tests' fixtures (Steam files, ZIP archives, URL conformance data, the state file)
or written here in the tool's own formats. Re-runnable: seed files are rewritten, grown corpus files are kept."""
import json
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
DIGEST = "0123456789abcdef" * 4


def put(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data if isinstance(data, bytes) else data.encode())


def main():
    for path in sorted((ROOT / "tests" / "data" / "steam").glob("*.[av][cd][f]")):
        put("vdf_fuzz", path.name, path.read_bytes())
    for path in sorted((ROOT / "src" / "zip" / "testdata").glob("*.zip")):
        put("zip_fuzz", path.name, path.read_bytes())

    cases = json.loads((ROOT / "tests" / "data" / "url" / "urltestdata.json").read_text(encoding="utf-8"))
    inputs = sorted({case["input"] for case in cases if isinstance(case, dict)})
    for index, text in enumerate(inputs[:: max(1, len(inputs) // 64)]):
        put("url_fuzz", f"{index:03}", text.encode("utf-8", "surrogatepass"))

    state_text = (ROOT / "src" / "engine" / "testdata" / "state.json").read_text(encoding="utf-8")
    put("state_fuzz", "state.json", state_text)
    put("state_fuzz", "empty", '{"schema_version": 1, "revision": "", "files": {}}')

    state = json.loads(state_text)
    journal = {
        "schema_version": 1,
        "run_id": "1765000000123456700-4242",
        "original_state": state,
        "records": [
            {"target": "winhttp.dll", "original_hash": DIGEST, "installed_hash": DIGEST.upper()},
            {"target": "BepInEx/plugins/New.dll", "original_hash": None, "installed_hash": DIGEST},
            {"target": "BepInEx/plugins/Old.dll", "original_hash": DIGEST, "installed_hash": None},
        ],
    }
    put("journal_fuzz", "journal.json", json.dumps(journal, indent=2, ensure_ascii=False))
    put("journal_fuzz", "bare", '{"schema_version": 1, "run_id": "1-2", "records": [{"target": "a.dll"}]}')

    manifest = {
        "schema_version": 1,
        "revision": DIGEST,
        "server": "KVR Stormhald",
        "game_version": "0.219.16",
        "packages": [
            {
                "id": "BepInExPack",
                "version": "5.4.2202",
                "url": "https://cdn.example/bepinex.zip",
                "sha256": DIGEST,
                "bytes": 1048576,
                "files": [
                    {"entry": "BepInExPack/winhttp.dll", "target": "winhttp.dll", "sha256": DIGEST,
                     "size": 26624, "mode": "replace"},
                    {"entry": "BepInExPack/BepInEx/config/BepInEx.cfg", "target": "BepInEx/config/BepInEx.cfg",
                     "sha256": DIGEST.upper(), "size": 0, "mode": "seed"},
                ],
            }
        ],
    }
    put("manifest_fuzz", "manifest.json", json.dumps(manifest, indent=2))

    for index, text in enumerate(["BepInEx/plugins/Mod.dll", "winhttp.dll", "BepInEx\\config\\a.cfg",
                                  "./BepInEx//plugins/Caf\u00e9/Mod A.dll", "doorstop_config.ini"]):
        put("path_rules_fuzz", f"{index}", text)


if __name__ == "__main__":
    main()
