// The services every engine call that changes the disk takes, as one record passed by reference. Main makes the real
// ones; tests hand in doubles: a file system that fails or stops at a chosen call, a fixed clock.
#pragma once

#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"
#include "platform/run_id_source.h"

namespace kvr {

// Every service must outlive the calls it is handed to.
struct EngineServices {
  FileSystem& files;
  FileReader& reader;
  RandomSource& random;    // names of temporary files
  RunIdSource& run_clock;  // the run id's time and process id
};

}  // namespace kvr
