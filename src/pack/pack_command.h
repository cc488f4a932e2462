// The kvr-pack command line and one run of it, from the arguments to the exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pack/pack_build.h"
#include "pack/pack_verify.h"
#include "platform/console.h"

namespace kvr {

struct BuildArgs {
  std::filesystem::path pack_file;
  std::optional<std::filesystem::path> output;  // default: manifest.json beside the pack file
  bool allow_local_http = false;
};

struct VerifyArgs {
  std::string manifest_url;
  bool allow_local_http = false;
};

// Help and version (exit code 0, text for standard output) or a rejected command line (exit code 2, the parser's
// message and the usage for standard error).
struct PackParserExit {
  int exit_code = 0;
  std::string text;
  bool to_stderr = false;
};

using PackArgs = std::variant<BuildArgs, VerifyArgs>;

// Parses the arguments that follow the program name: "build PACK_FILE [--output FILE] [--allow-local-http]" or
// "verify MANIFEST_URL [--allow-local-http]", "--help" and "--version".
std::variant<PackArgs, PackParserExit> parse_pack_args(const std::vector<std::string>& arguments);

struct PackCommandServices {
  Console& console;
  FileSystem& files;
  FileReader& reader;
  RandomSource& random;
  const Interrupt& interrupt;
  TlsCheck tls_check;
};

// Runs kvr-pack on `arguments` and returns the exit code: 0 when the manifest was written or the published pack
// passed every check; 1 after a fault or an error; 2 for a command line the parser rejects. Faults go to standard
// output one line each (for build "PACK_FILE:LINE: " in front when it names a line), then one error line on standard
// error: "\nERREUR : " and the error chain, as the player's tool writes it.
int run_pack_command(const std::vector<std::string>& arguments, const PackCommandServices& services);

}  // namespace kvr
