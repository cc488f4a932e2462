// Test support: a small manifest that passes validation, in two forms that describe the same pack (records and
// JSON text), so that tests change one member and see exactly one fault.
#pragma once

#include <string>

#include "manifest/manifest.h"

namespace kvr {

// 64 copies of `digit`: a well-formed digest text.
inline std::string digest_of(char digit) { return std::string(64, digit); }

// Two packages: the loader pack (winhttp.dll, the preloader, a seed config file) and one plugin, Mod-A.
inline Manifest valid_manifest() {
  Manifest manifest;
  manifest.schema_version = 1;
  manifest.revision = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  manifest.server = "KVR Stormhald";
  manifest.game_version = "0.218.21";
  manifest.packages = {
      Package{"BepInExPack",
              "5.4.2202",
              "https://cdn.example/bepinex.zip",
              digest_of('1'),
              1048576,
              {
                  FileSpec{"BepInExPack/winhttp.dll", "winhttp.dll", digest_of('2'), 26624, Mode::kReplace},
                  FileSpec{"BepInExPack\\BepInEx\\core\\BepInEx.Preloader.dll", "BepInEx/core/BepInEx.Preloader.dll",
                           digest_of('3'), 45056, Mode::kReplace},
                  FileSpec{"BepInExPack/BepInEx/config/BepInEx.cfg", "BepInEx/config/BepInEx.cfg", digest_of('4'), 0,
                           Mode::kSeed},
              }},
      Package{"Mod-A",
              "1.0.0",
              "https://cdn.example/mod-a.zip",
              digest_of('5'),
              2048,
              {
                  FileSpec{"plugins/ModA.dll", "BepInEx/plugins/ModA/ModA.dll", digest_of('6'), 4096, Mode::kReplace},
              }},
  };
  return manifest;
}

// valid_manifest() as the server would write it, with line breaks and indentation.
inline std::string valid_manifest_json() {
  return R"({
  "schema_version": 1,
  "revision": "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef",
  "server": "KVR Stormhald",
  "game_version": "0.218.21",
  "packages": [
    {
      "id": "BepInExPack",
      "version": "5.4.2202",
      "url": "https://cdn.example/bepinex.zip",
      "sha256": ")" +
         digest_of('1') + R"(",
      "bytes": 1048576,
      "files": [
        {"entry": "BepInExPack/winhttp.dll", "target": "winhttp.dll", "sha256": ")" +
         digest_of('2') + R"(", "size": 26624, "mode": "replace"},
        {"entry": "BepInExPack\\BepInEx\\core\\BepInEx.Preloader.dll", "target": "BepInEx/core/BepInEx.Preloader.dll",
         "sha256": ")" +
         digest_of('3') + R"(", "size": 45056, "mode": "replace"},
        {"entry": "BepInExPack/BepInEx/config/BepInEx.cfg", "target": "BepInEx/config/BepInEx.cfg", "sha256": ")" +
         digest_of('4') + R"(", "size": 0, "mode": "seed"}
      ]
    },
    {
      "id": "Mod-A",
      "version": "1.0.0",
      "url": "https://cdn.example/mod-a.zip",
      "sha256": ")" +
         digest_of('5') + R"(",
      "bytes": 2048,
      "files": [
        {"entry": "plugins/ModA.dll", "target": "BepInEx/plugins/ModA/ModA.dll", "sha256": ")" +
         digest_of('6') +
         R"(", "size": 4096, "mode": "replace"}
      ]
    }
  ]
}
)";
}

}  // namespace kvr
