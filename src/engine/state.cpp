/*
 * Reads, checks, builds and writes the State record. read_state resolves state.json's path through
 * state_path, reads at most kMaxToolFileBytes of it, parses it with read_state_value and then
 * checks it with validate_state. state_from_manifest builds the same record from a manifest, and
 * state_to_json writes it back through write_state_value.
 */
#include "engine/state.h"

#include "common/ascii.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "engine/tool_folder.h"
#include "manifest/manifest_validation.h"
#include "manifest/path_rules.h"

namespace kvr {
// The path is resolved before any read, so safe_join's errors come first and are returned without
// the reading context.
Result<std::optional<State>> read_state(FileQueries& files, FileReader& reader, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> path = state_path(files, game_dir);
  if (!path) return path.error();
  Result<std::string> bytes = read_whole_file(reader, *path, kMaxToolFileBytes);
  if (!bytes) {
    // Only a not-found error means there is no state. Every other reading failure is passed on
    // with the reading step's context.
    if (bytes.error().is_not_found()) return std::optional<State>();
    return std::move(bytes.error()).context("Lecture de l'etat local KVR");
  }
  Result<State> state = read_json<State>(*bytes, read_state_value);
  if (!state) return std::move(state.error()).context("Etat local KVR illisible");
  // Validation runs after parsing and its error is returned without the "illisible" context, so a
  // bad target reads as "Destination hors des mods : valheim.exe".
  if (Result<void> valid = validate_state(*state); !valid) return valid.error();
  return std::optional<State>(std::move(*state));
}

Result<void> validate_state(const State& state) {
  // A map with exactly 5,000 entries passes this check; one with 5,001 fails.
  if (state.schema_version != 1 || state.files.size() > kMaxStateFiles) return Error("Etat local invalide");
  for (const auto& [target, digest] : state.files) {
    if (Result<std::filesystem::path> checked = check_destination(target); !checked) return checked.error();
    if (!is_hex_digest(digest)) return Error("SHA256 invalide");
  }
  return ok();
}

State state_from_manifest(const Manifest& manifest) {
  State state;
  state.revision = manifest.revision;
  for (const Package& package : manifest.packages) {
    for (const FileSpec& file : package.files) {
      // If two packages name the same target, the later package's digest replaces the earlier one.
      // A digest of 32 'A' followed by 32 'b' is stored as 32 'a' followed by 32 'b'.
      if (file.mode == Mode::kReplace) state.files.insert_or_assign(file.target, ascii_lower(file.sha256));
    }
  }
  return state;
}

Result<void> read_state_value(JsonReader& in, State& state) {
  // As the tests show, this reader ignores unknown members, accepts the three values as an array
  // and refuses a missing or repeated member.
  return in.read_record("State", {json_member("schema_version", state.schema_version),
                                  json_member("revision", state.revision), json_member("files", state.files)});
}

// Members are always written in the same order and files follow the map's byte order, so equal
// States give equal bytes.
void write_state_value(JsonWriter& out, const State& state) {
  out.begin_object();
  out.key("schema_version");
  out.number(state.schema_version);
  out.key("revision");
  out.string(state.revision);
  out.key("files");
  out.begin_object();
  for (const auto& [target, digest] : state.files) {
    out.key(target);
    out.string(digest);
  }
  out.end_object();
  out.end_object();
}

std::string state_to_json(const State& state) {
  JsonWriter out(JsonStyle::kIndented);
  write_state_value(out, state);
  return std::move(out).take();
}

}  // namespace kvr
