// The services one run uses; main makes the real ones, tests may hand in others.
#pragma once

#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "process/steam_discovery.h"

namespace kvr {

struct FrameServices {
  Console& console;
  FileSystem& files;
  FileReader& reader;
  InstallFinder& installs;  // the Valheim folders that Steam knows of, asked only without --game-dir
};

}  // namespace kvr
