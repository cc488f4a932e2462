// The preparation both modes share: reach the server, fetch and validate the manifest, read the last state, build
// and print the plan.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "engine/plan.h"
#include "main/frame_services.h"
#include "main/options.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"

namespace kvr {

// What the preparation hands on to the install mode, kept until the end of the run.
struct PreparedPlan {
  ManifestSource source;
  Manifest manifest;
  Plan plan;
};

// Checks the manifest URL, builds the run's HTTP client, fetches and validates the manifest, prints the summary line,
// reads the state and builds and prints the plan; a stop requested before the plan is printed ends the preparation
// with interrupted_error() instead. Errors of each step pass unchanged ("URL du manifeste invalide",
// "Le manifeste doit utiliser HTTPS", the client's, the manifest's, the state's, the plan's).
Result<PreparedPlan> prepare_plan(const std::filesystem::path& game_dir, const Args& args, FrameServices services);

}  // namespace kvr
