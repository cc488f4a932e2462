// The record of the last completed install (state.json in the tool folder): reading, checking and writing it as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "manifest/manifest.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace kvr {

inline constexpr std::size_t kMaxStateFiles = 5000;

// What the last completed install put in place: every "replace" file of its manifest, by target text exactly as the
// manifest wrote it, with its SHA-256 in lower case. Seed files are never recorded.
struct State {
  std::uint32_t schema_version = 1;
  std::string revision;
  std::map<std::string, std::string> files;  // ordered by the bytes of the names
};

// The State recorded in `game_dir`, or std::nullopt when there is no state.json. Errors: safe_join's, "Lecture de
// l'etat local KVR" over the system's error (a folder named state.json is such an error, not a missing state), over
// "not a regular file" (a named pipe or a device of that name, refused without waiting) or over "file larger than "
// + kMaxToolFileBytes + " bytes", "Etat local KVR illisible" over the JSON reader's description, and validate_state's.
Result<std::optional<State>> read_state(FileQueries& files, FileReader& reader, const std::filesystem::path& game_dir);

// Errors: "Etat local invalide" (schema other than 1, more than 5,000 files), check_destination's for a name,
// "SHA256 invalide" for a value that is not 64 hexadecimal characters. The revision is not checked.
Result<void> validate_state(const State& state);

// The State of a complete install of `manifest`: its revision, and its "replace" files with lower-case digests.
State state_from_manifest(const Manifest& manifest);

// A State as one JSON value, for files that hold one inside them (the journal).
Result<void> read_state_value(JsonReader& in, State& state);
void write_state_value(JsonWriter& out, const State& state);

// `state` as the tool writes it: JSON indented by two spaces, members in declared order, no final line break.
std::string state_to_json(const State& state);

}  // namespace kvr
