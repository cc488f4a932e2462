/*
 * Maps the manifest records to and from JSON. Each reader lists its record's members for
 * JsonReader::read_record, with nested records read by the next reader down. Each writer emits the
 * same members in the same order, so a document written here reads back through parse_manifest.
 * serialize_manifest writes the indented document and serialize_packages only the compact package
 * array, both through write_package.
 */
#include "manifest/manifest.h"

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace kvr {
namespace {

Result<void> read_mode(JsonReader& in, Mode& mode) {
  // Same order as the enumeration.
  Result<std::size_t> index = in.read_variant({"replace", "seed"});
  if (!index) return std::move(index).error();
  // Index 0 maps to kReplace and any other index to kSeed, so "replace" must stay first in the
  // list and in mode_name.
  mode = *index == 0 ? Mode::kReplace : Mode::kSeed;
  return ok();
}

Result<void> read_file_spec(JsonReader& in, FileSpec& file) {
  // The member order here is the struct's order, which the header names as the element order of a
  // record's array form.
  return in.read_record("FileSpec", {
                                        json_member("entry", file.entry),
                                        json_member("target", file.target),
                                        json_member("sha256", file.sha256),
                                        json_member("size", file.size),
                                        json_member("mode", file.mode, read_mode),
                                    });
}

// Each element of "files" is read through read_file_spec, so a file may be an object or an array
// of its own.
Result<void> read_package(JsonReader& in, Package& package) {
  return in.read_record("Package", {
                                       json_member("id", package.id),
                                       json_member("version", package.version),
                                       json_member("url", package.url),
                                       json_member("sha256", package.sha256),
                                       json_member("bytes", package.bytes),
                                       json_member("files", package.files, read_file_spec),
                                   });
}

Result<void> read_manifest(JsonReader& in, Manifest& manifest) {
  return in.read_record("Manifest", {
                                        json_member("schema_version", manifest.schema_version),
                                        json_member("revision", manifest.revision),
                                        json_member("server", manifest.server),
                                        json_member("game_version", manifest.game_version),
                                        json_member("packages", manifest.packages, read_package),
                                    });
}

// Keys are written in a fixed order. serialize_packages' byte-for-byte comparison of two packs
// depends on that order never varying.
void write_file_spec(JsonWriter& out, const FileSpec& file) {
  out.begin_object();
  out.key("entry");
  out.string(file.entry);
  out.key("target");
  out.string(file.target);
  out.key("sha256");
  out.string(file.sha256);
  out.key("size");
  out.number(file.size);
  out.key("mode");
  // mode_name gives the same two names read_mode accepts, which keeps a written document readable.
  out.string(mode_name(file.mode));
  out.end_object();
}

void write_package(JsonWriter& out, const Package& package) {
  out.begin_object();
  out.key("id");
  out.string(package.id);
  out.key("version");
  out.string(package.version);
  out.key("url");
  out.string(package.url);
  out.key("sha256");
  out.string(package.sha256);
  out.key("bytes");
  out.number(package.bytes);
  out.key("files");
  out.begin_array();
  for (const FileSpec& file : package.files) write_file_spec(out, file);
  out.end_array();
  out.end_object();
}

}  // namespace

// Any mode other than kSeed is named "replace".
std::string_view mode_name(Mode mode) { return mode == Mode::kSeed ? "seed" : "replace"; }

Result<Manifest> parse_manifest(std::string_view bytes) {
  Result<Manifest> manifest = read_json<Manifest>(bytes, read_manifest);
  // The context goes before the reader's text, for example "Manifeste JSON invalide: missing field
  // `mode`".
  if (!manifest) return std::move(manifest).error().context("Manifeste JSON invalide");
  return manifest;
}

std::string serialize_manifest(const Manifest& manifest) {
  JsonWriter out(JsonStyle::kIndented);
  out.begin_object();
  out.key("schema_version");
  out.number(manifest.schema_version);
  out.key("revision");
  out.string(manifest.revision);
  out.key("server");
  out.string(manifest.server);
  out.key("game_version");
  out.string(manifest.game_version);
  out.key("packages");
  out.begin_array();
  for (const Package& package : manifest.packages) write_package(out, package);
  out.end_array();
  out.end_object();
  // take() moves the finished text out of the rvalue writer.
  return std::move(out).take();
}

std::string serialize_packages(const std::vector<Package>& packages) {
  // Compact style has no white space; an empty list gives "[]".
  JsonWriter out(JsonStyle::kCompact);
  out.begin_array();
  for (const Package& package : packages) write_package(out, package);
  out.end_array();
  return std::move(out).take();
}

}  // namespace kvr
