#include "engine/plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "common/ascii.h"
#include "common/parallel_tasks.h"
#include "engine/interrupted.h"
#include "hashing/file_hash.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/recording_reader.h"
#include "platform/text.h"

namespace kvr {
namespace {

std::string ascii_upper_digest(std::string_view content) { return ascii_upper(sha256_text(content)); }

FileSpec file_spec(std::string target, std::string_view content, Mode mode = Mode::kReplace) {
  return FileSpec{"entry/" + target, std::move(target), sha256_text(content), content.size(), mode};
}

Package package(std::string id, std::vector<FileSpec> files) {
  return Package{std::move(id), "1.0", "https://cdn.example/" + id + ".zip", std::string(64, 'a'), 1, std::move(files)};
}

class PlanTest : public testing::Test {
 protected:
  Result<Plan> plan(const std::vector<Package>& packages, const std::optional<State>& state = std::nullopt) {
    return build_plan(files_, files_, interrupt_, game_.path(), packages, state);
  }
  Plan plan_ok(const std::vector<Package>& packages, const std::optional<State>& state = std::nullopt) {
    Result<Plan> result = plan(packages, state);
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      return {};
    }
    return *result;
  }
  std::string printed(const Plan& plan, const std::vector<Package>& packages) {
    FakeConsole console;
    print_plan(console, plan, packages);
    return console.out;
  }

  MemoryFileSystem files_;
  MemoryFolder game_{files_, MemoryFileSystem::root() / "game"};
  FakeInterrupt interrupt_;
};

TEST_F(PlanTest, MissingPluginsFolderGivesOperationsWithoutSource) {
  const std::vector<Package> packages = {package("Loader", {file_spec("winhttp.dll", "loader")}),
                                         package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")})};
  const Plan plan = plan_ok(packages);
  ASSERT_EQ(plan.operations.size(), 2u);
  EXPECT_FALSE(plan.operations[1].source);
  EXPECT_EQ(plan.operations[1].package, 1u);
  EXPECT_TRUE(plan.stale.empty());
  EXPECT_EQ(printed(plan, packages),
            "  Loader 1.0 : a installer/reparer\n  Mod 1.0 : a installer/reparer\n\n"
            "0 fichiers presents ou preferences conservees ; 2 a installer ; 0 anciens/doublons a sauvegarder.\n");
}

TEST_F(PlanTest, DuplicateInSubFolderIsTheSourceAndIsStale) {
  game_.write("BepInEx/plugins/Old/MOD.DLL", "mod");        // an identical copy, other letter case
  game_.write("BepInEx/plugins/Other/mod.dll", "old mod");  // same name, other content: stale, not a source
  game_.write("BepInEx/plugins/Other/unrelated.dll", "x");  // not a manifest DLL name: left alone
  const std::vector<Package> packages = {package("Mod", {file_spec("BepInEx/plugins/mod.dll", "mod")})};
  const Plan plan = plan_ok(packages);
  ASSERT_EQ(plan.operations.size(), 1u);
  EXPECT_EQ(plan.operations[0].source, game_.path() / "BepInEx" / "plugins" / "Old" / "MOD.DLL");
  EXPECT_EQ(plan.stale, (std::vector<std::string>{"BepInEx/plugins/Old/MOD.DLL", "BepInEx/plugins/Other/mod.dll"}));
}

TEST_F(PlanTest, FilesInPlaceAndExistingSeedsAreKept) {
  game_.write("winhttp.dll", "loader");
  game_.write("BepInEx/config/mod.cfg", "the player's own settings");
  game_.write("BepInEx/plugins/Mod.dll", "mod, but an older build");
  const std::vector<Package> packages = {
      package("Loader", {FileSpec{"e", "winhttp.dll", ascii_upper_digest("loader"), 6, Mode::kReplace},
                         file_spec("BepInEx/config/mod.cfg", "defaults", Mode::kSeed),
                         file_spec("BepInEx/config/new.cfg", "defaults", Mode::kSeed)}),
      package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")}),
  };
  const Plan plan = plan_ok(packages);
  EXPECT_TRUE(files_.changes().empty());
  EXPECT_EQ(plan.kept, 2u);
  ASSERT_EQ(plan.operations.size(), 2u);
  EXPECT_EQ(plan.operations[0].file, 2u);  // the absent seed file is installed
  EXPECT_EQ(plan.operations[1].package, 1u);
  EXPECT_EQ(printed(plan, packages),
            "  Loader 1.0 : a installer/reparer\n  Mod 1.0 : a installer/reparer\n\n"
            "2 fichiers presents ou preferences conservees ; 2 a installer ; 0 anciens/doublons a sauvegarder.\n");
}

TEST_F(PlanTest, TargetThatIsAFolderFailsThePlan) {
  files_.add_folder(game_.path() / "BepInEx" / "plugins" / "Mod.dll");
  Result<Plan> result = plan({package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")})});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "Fichier attendu : " + display_path(game_.path() / "BepInEx" / "plugins" / "Mod.dll"));
}

TEST_F(PlanTest, StateEntriesDroppedByTheManifestAreStaleOnlyWhileOnDisk) {
  game_.write("BepInEx/plugins/Mod.dll", "mod");
  game_.write("BepInEx/plugins/Dropped.dll", "dropped");
  State state;
  state.files = {{"BepInEx/plugins/MOD.dll", std::string(64, '0')},      // still listed, other letter case
                 {"BepInEx/plugins/Dropped.dll", std::string(64, '0')},  // dropped, still on disk
                 {"BepInEx/plugins/Gone.dll", std::string(64, '0')}};    // dropped, already gone
  const std::vector<Package> packages = {package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")})};
  const Plan plan = plan_ok(packages, state);
  EXPECT_TRUE(plan.operations.empty());
  EXPECT_EQ(plan.stale, std::vector<std::string>{"BepInEx/plugins/Dropped.dll"});
  EXPECT_EQ(printed(plan, packages),
            "  Mod 1.0 : deja present\n\n"
            "1 fichiers presents ou preferences conservees ; 0 a installer ; 1 anciens/doublons a sauvegarder.\n");
}

TEST_F(PlanTest, FileFoundThroughStateAndScanKeepsTheScannedText) {
  game_.write("BepInEx/plugins/sub/MOD.dll", "old");
  State state;
  state.files = {{"bepinex/plugins/sub/mod.dll", std::string(64, '0')}};
  const Plan plan = plan_ok({package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")})}, state);
  EXPECT_EQ(plan.stale, std::vector<std::string>{"BepInEx/plugins/sub/MOD.dll"});
}

TEST_F(PlanTest, LinksInsidePluginsAreNeitherListedNorEntered) {
  game_.write("elsewhere/Mod.dll", "mod");
  const std::filesystem::path linked = game_.path() / "BepInEx/plugins/linked";
  files_.add_link(game_.path() / "BepInEx/plugins/x/Mod.dll", game_.path() / "elsewhere/Mod.dll");
  // A symbolic link to a folder, and Windows' junction, which describes itself as a folder.
  for (const MemoryFileSystem::LinkKind kind :
       {MemoryFileSystem::LinkKind::kSymbolic, MemoryFileSystem::LinkKind::kJunction}) {
    SCOPED_TRACE(kind == MemoryFileSystem::LinkKind::kJunction ? "junction" : "symbolic link");
    files_.erase(linked);
    files_.add_link(linked, game_.path() / "elsewhere", kind);
    Result<std::vector<PluginFile>> scanned = scan_plugin_files(files_, game_.path());
    ASSERT_TRUE(scanned.has_value());
    EXPECT_TRUE(scanned->empty());
    const Plan plan = plan_ok({package("Mod", {file_spec("BepInEx/plugins/Mod.dll", "mod")})});
    ASSERT_EQ(plan.operations.size(), 1u);
    EXPECT_FALSE(plan.operations[0].source);
    EXPECT_TRUE(plan.stale.empty());
  }
}

TEST_F(PlanTest, FileMatchesComparesSizeBeforeHashingAndHashesOnce) {
  const std::filesystem::path path = game_.write("BepInEx/plugins/Mod.dll", "mod");
  DigestCache cache;
  EXPECT_FALSE(*file_matches(files_, files_, path, 4, sha256_text("mod"), cache));
  EXPECT_TRUE(cache.empty());
  EXPECT_TRUE(*file_matches(files_, files_, path, 3, ascii_upper_digest("mod"), cache));
  ASSERT_EQ(cache.size(), 1u);
  cache[path.native()] = sha256_text("something else");  // the cache answers from now on
  EXPECT_FALSE(*file_matches(files_, files_, path, 3, sha256_text("mod"), cache));
  EXPECT_FALSE(*file_matches(files_, files_, game_.path() / "absent", 0, sha256_text(""), cache));
}

std::string numbered(std::string_view stem, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return std::string(stem) + digits;
}

// Whichever files fail to hash, and wherever a target fails its check, the plan reports the failure that comes first
// in manifest order, as taking the files one by one would: never the one a worker happened to meet first.
TEST_F(PlanTest, ReportsTheFirstFailureInManifestOrder) {
  // Mod.dll is missing and its copy under Old/ is tried as a source; F00 to F07 are in place and hashed.
  game_.write("BepInEx/plugins/Old/Mod.dll", "mod");
  std::vector<FileSpec> first{file_spec("BepInEx/plugins/Mod.dll", "mod")};
  std::vector<FileSpec> second;
  for (int i = 0; i < 8; ++i) {
    const std::string target = "BepInEx/plugins/Mods/" + numbered("F", i) + ".dll";
    game_.write(target, "content of " + target);
    (i < 4 ? first : second).push_back(file_spec(target, "content of " + target));
  }
  const std::vector<Package> packages = {package("First", first), package("Second", second)};
  const auto path_of = [&](int i) {
    return display_path((game_.path() / "BepInEx/plugins/Mods" / (numbered("F", i) + ".dll")).make_preferred());
  };
  const auto refused = [&](int i) {
    return "Lecture de " + path_of(i) + ": open refused: " + numbered("F", i) + ".dll (os error 13)";
  };
  const auto unreadable = [](std::string name) { return "read failed: " + name + " (os error 5)"; };
  const auto folder = [&](int i) { return "Fichier attendu : " + path_of(i); };
  // The full path of a file named in a case, as the reader is asked for it.
  const auto path_named = [&](const std::string& name) {
    const std::filesystem::path relative =
        name == "Mod.dll" ? "BepInEx/plugins/Old/Mod.dll" : "BepInEx/plugins/Mods/" + name;
    return display_path((game_.path() / relative).make_preferred());
  };

  const struct {
    std::set<std::string> failing_opens;
    std::set<std::string> failing_reads;
    int folder_at;  // the target that is a folder instead of a file, or -1
    std::string error;
  } cases[] = {
      {{"F07.dll"}, {}, -1, refused(7)},
      {{"F06.dll"}, {"F02.dll"}, -1, unreadable("F02.dll")},
      {{"F01.dll", "F05.dll"}, {"F03.dll"}, -1, refused(1)},
      {{}, {"F04.dll", "F00.dll", "F07.dll"}, -1, unreadable("F00.dll")},
      {{"F06.dll"}, {}, 4, folder(4)},
      {{}, {"F03.dll"}, 4, unreadable("F03.dll")},
      {{}, {}, 5, folder(5)},
      {{"F02.dll"}, {"Mod.dll"}, -1, unreadable("Mod.dll")},  // the source candidate is tried before F02
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::filesystem::path folder_path =
        c.folder_at < 0 ? std::filesystem::path()
                        : game_.path() / "BepInEx/plugins/Mods" / (numbered("F", c.folder_at) + ".dll");
    if (c.folder_at >= 0) {
      files_.erase(folder_path);
      files_.add_folder(folder_path);
    }
    RecordingReader reader(files_);
    for (const std::string& name : c.failing_opens) {
      reader.failures.emplace(path_named(name),
                              RecordingReader::Failure{Error(OsError{13, "open refused: " + name, false})});
    }
    for (const std::string& name : c.failing_reads) {
      reader.failures.emplace(path_named(name),
                              RecordingReader::Failure{Error(OsError{5, "read failed: " + name, false}), true});
    }
    Result<Plan> result = build_plan(files_, reader, interrupt_, game_.path(), packages, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    if (c.folder_at >= 0) {
      files_.erase(folder_path);
      game_.write(folder_path.lexically_relative(game_.path()),
                  "content of BepInEx/plugins/Mods/" + numbered("F", c.folder_at) + ".dll");
    }
  }
}

// Files of 64 MiB whatever the file system holds, read in counted blocks; the files named in `refused` cannot be
// opened and those in `throwing` throw std::bad_alloc at their open. The reads of the files in `gated` wait until
// `gate` was opened, so that none of them can run ahead of it. With `stop` set, the first block read requests a stop
// there. The plan's workers call it at once.
class LargeFileReader final : public FileReader {
 public:
  static constexpr int kBlocks = 1024;

  struct Counts {
    int opens = 0;
    int reads = 0;
    bool finished = false;  // read to its end
  };

  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    const std::string name = display_path(path.filename());
    {
      std::lock_guard lock(mutex_);
      ++counts_[name].opens;
      if (stop != nullptr && stop->requested()) ++opens_after_stop_;
      if (name == gate) gate_opened_ = true;
      changed_.notify_all();
    }
    if (throwing.contains(name)) throw std::bad_alloc();
    if (refused.contains(name)) return Error(OsError{13, "open refused: " + name, false});
    return std::unique_ptr<ReadableFile>(std::make_unique<File>(*this, name));
  }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path&) override {
    return Error("the plan reads files from start to end");
  }

  Counts counts(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  int finished() {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [name, counts] : counts_) count += counts.finished ? 1 : 0;
    return count;
  }
  int opens_after_stop() {
    std::lock_guard lock(mutex_);
    return opens_after_stop_;
  }
  int reads_after_stop() {
    std::lock_guard lock(mutex_);
    return reads_after_stop_;
  }

  std::set<std::string> refused;
  std::set<std::string> throwing;
  std::string gate;
  std::set<std::string> gated;
  FakeInterrupt* stop = nullptr;

 private:
  // Counts a block of `name`; false at the end of the file.
  bool next_block(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (gated.contains(name)) changed_.wait_for(lock, std::chrono::seconds(30), [&] { return gate_opened_; });
    Counts& counts = counts_[name];
    if (counts.reads == kBlocks) {
      counts.finished = true;
      return false;
    }
    ++counts.reads;
    if (stop != nullptr) {
      if (stop->requested()) ++reads_after_stop_;
      stop->request();
    }
    return true;
  }

  class File final : public ReadableFile {
   public:
    File(LargeFileReader& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    std::uint64_t size() const override { return std::uint64_t{kBlocks} * 65536; }
    // The bytes are whatever the buffer holds: only the count of blocks matters here.
    Result<std::size_t> read(std::span<std::byte> buffer) override {
      return owner_.next_block(name_) ? buffer.size() : 0;
    }

   private:
    LargeFileReader& owner_;
    std::string name_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Counts> counts_;
  bool gate_opened_ = false;
  int opens_after_stop_ = 0;
  int reads_after_stop_ = 0;
};

// `count` manifest files F00.dll, F01.dll... under BepInEx/core, each on disk with the size the manifest gives.
std::vector<FileSpec> large_files(MemoryFolder& game, int count) {
  std::vector<FileSpec> specs;
  for (int i = 0; i < count; ++i) {
    const std::string target = "BepInEx/core/" + numbered("F", i) + ".dll";
    game.write(target, "x");
    specs.push_back(file_spec(target, "x"));
  }
  return specs;
}

TEST_F(PlanTest, StopWhileHashingEndsThePlanAndHashesNothingFurther) {
  const std::vector<Package> packages = {package("Big", large_files(game_, 40))};
  LargeFileReader reader;
  reader.stop = &interrupt_;
  Result<Plan> result = build_plan(files_, reader, interrupt_, game_.path(), packages, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), kInterruptedMessage);
  // A worker may end the block it was reading, or open the file it had just taken, but goes no further.
  const auto workers = static_cast<int>(worker_count(40));
  EXPECT_LE(reader.opens_after_stop(), workers);
  EXPECT_LE(reader.reads_after_stop(), workers);
  EXPECT_EQ(reader.finished(), 0);
}

// Once a file's digest has failed, the files after it in manifest order are of no use to the plan: none is hashed
// to its end, and none is opened but those the other workers had already taken. The files before it are all hashed,
// and the error is the one taking the files one by one gives; a hash that throws is such a failure too.
TEST_F(PlanTest, FailedDigestEndsTheHashingOfTheFilesAfterIt) {
  const std::vector<Package> packages = {package("Big", large_files(game_, 40))};
  const auto name = [](int i) { return numbered("F", i) + ".dll"; };
  const auto path_of = [&](int i) { return display_path((game_.path() / "BepInEx/core" / name(i)).make_preferred()); };
  const auto refused = [&](int i) {
    return "Lecture de " + path_of(i) + ": open refused: " + name(i) + " (os error 13)";
  };
  const auto thrown = [&](int i) { return "Lecture de " + path_of(i) + ": Memoire insuffisante"; };
  const struct {
    std::set<int> refused;
    std::set<int> throwing;
    std::string error;
  } cases[] = {
      {{0}, {}, refused(0)}, {{5}, {}, refused(5)}, {{}, {0}, thrown(0)}, {{7}, {3}, thrown(3)}, {{3}, {7}, refused(3)},
  };
  const auto workers = static_cast<int>(worker_count(40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LargeFileReader reader;
    for (int i : c.refused) reader.refused.insert(name(i));
    for (int i : c.throwing) reader.throwing.insert(name(i));
    const int first =
        std::min(c.refused.empty() ? 40 : *c.refused.begin(), c.throwing.empty() ? 40 : *c.throwing.begin());
    reader.gate = name(first);
    for (int i = first + 1; i < 40; ++i) reader.gated.insert(name(i));

    Result<Plan> result = build_plan(files_, reader, interrupt_, game_.path(), packages, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    int opened_after = 0;
    for (int i = 0; i < 40; ++i) {
      const LargeFileReader::Counts counts = reader.counts(name(i));
      if (i < first) {
        EXPECT_TRUE(counts.finished) << name(i);
      } else if (i > first) {
        EXPECT_FALSE(counts.finished) << name(i);
        opened_after += counts.opens;
      }
    }
    EXPECT_LE(opened_after, workers - 1);
  }
}

// Files in every state at once, hashed by several workers: each digest is weighed against its own file.
TEST_F(PlanTest, PlanOfAMixedFolderTakesEachFileInItsTurn) {
  std::vector<Package> packages;
  std::vector<std::string> expected_operations;
  std::vector<std::string> expected_stale;
  std::uint64_t expected_kept = 0;
  for (int p = 0; p < 3; ++p) {
    std::vector<FileSpec> specs;
    for (int f = 0; f < 16; ++f) {
      const std::string name = numbered("F", p * 16 + f) + ".dll";
      const std::string target = "BepInEx/plugins/" + name;
      const std::string content = "content of " + name;
      FileSpec spec = file_spec(target, content);
      std::string source;
      switch (f % 6) {
        case 0:  // in place
          game_.write(target, content);
          break;
        case 1:  // same size, other content
          game_.write(target, std::string(content.size(), 'x'));
          break;
        case 2:  // other size
          game_.write(target, content + "!");
          break;
        case 3:  // missing
          break;
        case 4:  // a seed file the player changed
          game_.write(target, "the player's");
          spec.mode = Mode::kSeed;
          break;
        case 5:  // missing, with an identical copy elsewhere
          source = display_path(game_.write("BepInEx/plugins/Old/" + name, content).make_preferred());
          expected_stale.push_back("BepInEx/plugins/Old/" + name);
          break;
      }
      if (f % 6 == 0 || f % 6 == 4) {
        ++expected_kept;
      } else {
        expected_operations.push_back(std::to_string(p) + "/" + std::to_string(f) + " <- " + source);
      }
      specs.push_back(std::move(spec));
    }
    packages.push_back(package("P" + std::to_string(p), std::move(specs)));
  }
  const Plan plan = plan_ok(packages);
  std::vector<std::string> operations;
  for (const Operation& operation : plan.operations) {
    operations.push_back(std::to_string(operation.package) + "/" + std::to_string(operation.file) + " <- " +
                         (operation.source ? display_path(*operation.source) : ""));
  }
  EXPECT_EQ(operations, expected_operations);
  EXPECT_EQ(plan.kept, expected_kept);
  EXPECT_EQ(plan.stale, expected_stale);
}

// Targets in the same folders are examined one after the other: a link met on the way is refused all the same, after
// its plain sibling folders have been passed many times.
TEST_F(PlanTest, LinksOnTheWayToATargetAreRefusedAmongPlainFolders) {
  game_.write("elsewhere/Mod.dll", "mod");
  game_.write("BepInEx/plugins/Plain/Inner/One.dll", "one");
  const std::filesystem::path linked = game_.path() / "BepInEx/plugins/Plain/Linked";
  files_.add_link(game_.path() / "BepInEx/plugins/Plain/Mod.dll", game_.path() / "elsewhere/Mod.dll");
  const struct {
    std::string target;
    std::string refused;  // the path named in the error
  } cases[] = {
      {"BepInEx/plugins/Plain/Linked/Mod.dll", "BepInEx/plugins/Plain/Linked"},
      {"BepInEx/plugins/Plain/Mod.dll", "BepInEx/plugins/Plain/Mod.dll"},
  };
  // The folder on the way is a symbolic link, then Windows' junction, which describes itself as a folder.
  for (const MemoryFileSystem::LinkKind kind :
       {MemoryFileSystem::LinkKind::kSymbolic, MemoryFileSystem::LinkKind::kJunction}) {
    files_.erase(linked);
    files_.add_link(linked, game_.path() / "elsewhere", kind);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target + (kind == MemoryFileSystem::LinkKind::kJunction ? ", junction" : ", symbolic link"));
      std::vector<FileSpec> specs;
      for (int i = 0; i < 3; ++i) specs.push_back(file_spec("BepInEx/plugins/Plain/Inner/" + numbered("F", i), "x"));
      specs.push_back(file_spec("BepInEx/plugins/Plain/Inner/One.dll", "one"));
      specs.push_back(file_spec(c.target, "mod"));
      Result<Plan> result = plan({package("Mod", specs)});
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(),
                "Lien ou jonction refuse : " + display_path((game_.path() / c.refused).make_preferred()));
    }
  }
}

// A name that changes between two revisions, from file to folder or back: the old file, or the files of the old
// folder, are stale, and the new file is installed; what the player put in the way is refused, naming the target.
TEST_F(PlanTest, NameChangingBetweenFileAndFolder) {
  struct Case {
    std::string name;
    std::string before;   // on disk and in the last State
    std::string after;    // in the manifest
    std::string players;  // a file of the player's, or none
    std::string error;    // the message before the path in the way, or none
  };
  const std::vector<Case> cases = {
      {"file to folder", "BepInEx/plugins/Foo", "BepInEx/plugins/Foo/Foo.dll", "", ""},
      {"folder to file", "BepInEx/plugins/Foo/Deep/Foo.dll", "BepInEx/plugins/Foo", "", ""},
      {"a file of the player's where a folder must be", "BepInEx/plugins/Other", "BepInEx/plugins/Foo/Foo.dll",
       "BepInEx/plugins/Foo", "Dossier attendu pour BepInEx/plugins/Foo/Foo.dll : "},
      {"a file of the player's in the folder", "BepInEx/plugins/Foo/Foo.dll", "BepInEx/plugins/Foo",
       "BepInEx/plugins/Foo/notes.txt", "Fichier attendu : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.erase(game_.path());
    files_.add_folder(game_.path());
    game_.write(c.before, "rev 1");
    if (!c.players.empty()) game_.write(c.players, "the player's");
    State state;
    state.revision = "r1";
    state.files[c.before] = sha256_text("rev 1");
    const std::vector<Package> packages = {package("Mod", {file_spec(c.after, "rev 2")})};
    Result<Plan> result = plan(packages, state);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(),
                c.error + display_path((game_.path() / "BepInEx/plugins/Foo").make_preferred()));
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->operations.size(), 1u);
    EXPECT_EQ(result->stale, std::vector<std::string>{c.before});
  }
}

}  // namespace
}  // namespace kvr
