// Finding Valheim installations through Steam's own records.
#pragma once

#include <filesystem>
#include <vector>

#include "common/error.h"

namespace kvr {

// The Valheim folders that Steam knows of, in discovery order. An empty list means none was found.
Result<std::vector<std::filesystem::path>> find_valheim_installs();

}  // namespace kvr
