// Fuzz target: reading any bytes as state.json must never crash; a State that was read and passes validation must
// come back unchanged from the text the tool writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "engine/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kvr::Result<kvr::State> state = kvr::read_json<kvr::State>(bytes, kvr::read_state_value);
  if (!state) {
    if (state.error().messages().empty()) std::abort();
    return 0;
  }
  const bool valid = kvr::validate_state(*state).has_value();
  const std::string written = kvr::state_to_json(*state);
  const kvr::Result<kvr::State> again = kvr::read_json<kvr::State>(written, kvr::read_state_value);
  if (!again || again->schema_version != state->schema_version || again->revision != state->revision ||
      again->files != state->files) {
    std::abort();
  }
  if (kvr::validate_state(*again).has_value() != valid) std::abort();
  return 0;
}
