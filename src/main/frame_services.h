// The services one run uses; main makes the real ones, tests may hand in others.
#pragma once

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/process_list.h"
#include "platform/random_source.h"
#include "platform/run_id_source.h"
#include "process/steam_discovery.h"

namespace kvr {

struct FrameServices {
  Console& console;
  FileSystem& files;
  FileReader& reader;
  InstallFinder& installs;  // the Valheim folders that Steam knows of, asked only without --game-dir
  ProcessList& processes;
  FileLocks& locks;
  RandomSource& random;
  RunIdSource& run_ids;
  Environment& environment;  // LOCALAPPDATA and, on Linux, XDG_CACHE_HOME and HOME, for the default cache folder
  Interrupt& interrupt;      // the player's request to stop
};

}  // namespace kvr
