// The running processes: which programs run, and from which file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace kvr {

struct RunningProcess {
  std::uint32_t id = 0;
  // The executable's file name as the system lists it, in UTF-8 (Windows: the snapshot's name, with U+FFFD for
  // unpaired surrogates; Linux: the kernel's command name, at most 15 bytes, which Wine sets to the Windows
  // program's file name).
  std::string name;
  // Linux: the file name of the program file, when it can be read (for a program run by Wine, Wine's loader).
  // Windows: always empty, the snapshot's name being that file name.
  std::string program_file_name;
};

// What the system tells of the program file of a process.
struct ProgramFile {
  enum class Kind {
    kKnown,    // `path` is the full path of the program file
    kUnknown,  // the system will not tell: access refused, the path unreadable, or no path can be had
    kEnded,  // the process ended before it could be looked at (Windows: OpenProcess answers "invalid parameter" for an
             // id that names no process), or had ended and waits for its parent to collect it (Linux: a zombie, state
             // Z or X in /proc/<id>/stat)
  };
  Kind kind = Kind::kUnknown;
  std::filesystem::path path;  // kKnown only
};

// Answers a question about one process of a walk: true ends the walk with true.
using ProcessVisitor = std::function<Result<bool>(const RunningProcess&)>;

class ProcessList {
 public:
  virtual ~ProcessList() = default;

  // Takes a snapshot of the processes running now and calls `visit` for each, in the system's order, until it
  // returns true (the walk's answer is then true) or an error (returned unchanged); false when the list ends. The
  // snapshot stays open during the walk and is closed before this returns, on every path. Other errors have, as
  // their outermost message, the step that failed: "creating process snapshot", "reading first process snapshot
  // entry" (an empty list included) or "reading next process snapshot entry", in front of the system's error.
  // Linux: /proc stands for the snapshot; a process that ends during the walk is left out.
  virtual Result<bool> any_process(const ProcessVisitor& visit) = 0;

  // The program file of `process`, as listed by the walk. Windows: the process opened for limited query (not
  // inheritable) and asked with QueryFullProcessImageNameW, Win32 form; a refused access (ERROR_ACCESS_DENIED) or a
  // failed query is kUnknown, an id that names no process (ERROR_INVALID_PARAMETER) kEnded, any other failure to open
  // the process is the system's error. Linux: /proc/<id>/exe when
  // that file has the process's listed name (ASCII case aside); for a program run by Wine or Proton (the executable
  // is Wine's loader or preloader), argv[0] from /proc/<id>/cmdline: a Windows path on drive Z: maps to "/", one on
  // another drive to the prefix's dosdevices link of that drive (the prefix named by the process's WINEPREFIX, else
  // ".wine" in its HOME), and an absolute POSIX path stays as it is; anything else is kUnknown, as nothing tells
  // where the program came from (another emulator, a renamed process, a relative argv[0]).
  virtual Result<ProgramFile> program_file(const RunningProcess& process) = 0;
};

std::unique_ptr<ProcessList> make_process_list();

}  // namespace kvr
