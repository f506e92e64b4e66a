// libFuzzer target: a small random archive made by create (empty, only
// empty files, or a few small ones), then a few runs chosen by the input:
// an add of a random small tree, a replace of one, a compact over the
// archive itself. After every run that succeeds, test must find nothing
// and unpack must give back exactly the files the runs put there; a run
// may only be refused when it has nothing to do (an add of an empty tree, a
// replace that matches no file), and a refused run leaves the archive as it
// was. The archives are far smaller than the room a first run frees, so
// the first add or replace moves all their data, and later adds grow the
// directory over moved data, the table and the room behind them. Anything
// else (a failed run, a problem found, a file that differs, a crash, a
// sanitizer report) is a finding.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "archive/codec.hpp"
#include "ops/operations.hpp"
#include "ops/settings.hpp"
#include "support/archive_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

fs::path Scratch() {
  static const fs::path path = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path p = base / ("zra_add_fuzz." + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    // Removed when the process ends (not when a finding aborts it).
    static const struct Remover {
      fs::path dir;
      ~Remover() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    } remover{p};
    return p;
  }();
  return path;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) tree[fs::relative(item.path(), root).generic_string()] = ReadBytes(item.path());
  }
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, content] : tree) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << content;
  }
}

// Whether `name` may be a file beside the names of `held`: none of them
// may be a folder of the other.
bool FitsBeside(const std::string& name, const Tree& held) {
  for (const auto& [other, bytes] : held) {
    if (other.rfind(name + "/", 0) == 0 || name.rfind(other + "/", 0) == 0) return false;
  }
  return true;
}

// A small random tree whose names fit beside those of `archive` and each
// other. Names from a small alphabet, so that a later tree meets the files
// an earlier one put there; mostly small contents, now and then one around
// the block boundaries; raw, compressible and empty ones.
Tree ChooseTree(FuzzedDataProvider& input, const Tree& archive, std::size_t most) {
  static const char* const kLevels[] = {"a", "b", "c.d", "Z", "k l", "m"};
  static const std::size_t kLarge[] = {65535, 65536, 65537, 131072, 140000};
  Tree tree;
  const std::size_t files = input.ConsumeIntegralInRange<std::size_t>(0, most);
  for (std::size_t i = 0; i < files; ++i) {
    std::string name;
    const std::size_t depth = input.ConsumeIntegralInRange<std::size_t>(1, 2);
    for (std::size_t d = 0; d < depth; ++d) {
      if (d != 0) name += '/';
      name += kLevels[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLevels) - 1)];
    }
    std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 3000);
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      length = kLarge[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLarge) - 1)];
    }
    if (input.ConsumeIntegralInRange<int>(0, 5) == 0) length = 0;
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const std::string content =
        input.ConsumeBool() ? zra::test::RandomBytes(length, seed) : zra::test::TextBytes(length, seed);
    if (FitsBeside(name, archive) && FitsBeside(name, tree)) tree[name] = content;
  }
  return tree;
}

// Test finds nothing, and unpack gives back `expected` exactly.
void Check(const std::string& archive, const fs::path& out, const Tree& expected, zra::CodecKind codec,
           const zra::Settings& settings, const char* after) {
  const std::uint64_t problems = zra::TestArchive(archive, codec, settings);
  if (problems != 0) Finding("test found " + std::to_string(problems) + " problems after " + after);
  fs::remove_all(out);
  zra::UnpackArchive(archive, out.string(), codec, settings);
  if (ReadTree(out) != expected) Finding(std::string("the unpacked files differ after ") + after);
}

enum class Run { Add, Replace, Compact };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const zra::CodecKind codec = input.ConsumeBool() ? zra::CodecKind::Lz4 : zra::CodecKind::Zlib;
  zra::Settings settings;
  settings.threads = input.ConsumeBool() ? 1 : 2;
  const fs::path dir = Scratch();
  const std::string archive = (dir / "a.zra").string();

  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  Tree expected = ChooseTree(input, {}, 4);
  try {
    WriteTree(dir / "src", expected);
    zra::CreateArchive((dir / "src").string(), archive, codec, settings);
    const std::size_t runs = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t r = 0; r < runs && input.remaining_bytes() != 0; ++r) {
      sink.str(std::string());
      const Run run = static_cast<Run>(input.ConsumeIntegralInRange<int>(0, 2));
      if (run == Run::Compact) {
        zra::CompactArchive(archive, std::string(), codec, settings);
        Check(archive, dir / "out", expected, codec, settings, "a compact");
        continue;
      }
      const Tree tree = ChooseTree(input, expected, 8);
      WriteTree(dir / "new", tree);
      // What the run must do: an add takes every file, a replace the ones
      // the archive holds; with nothing to take, it is refused.
      Tree after = expected;
      bool takes = false;
      for (const auto& [name, content] : tree) {
        if (run == Run::Add || expected.count(name) != 0) {
          after[name] = content;
          takes = true;
        }
      }
      const std::string before = ReadBytes(archive);
      bool refused = false;
      try {
        if (run == Run::Add) {
          zra::AddFiles((dir / "new").string(), archive, codec, settings);
        } else {
          zra::ReplaceFiles((dir / "new").string(), archive, codec, settings);
        }
      } catch (const std::runtime_error& error) {
        if (takes) Finding(std::string("a run with files to take failed: ") + error.what());
        refused = true;
      }
      if (refused) {
        if (ReadBytes(archive) != before) Finding("a refused run changed the archive");
        continue;
      }
      if (!takes) Finding("a run with nothing to take succeeded");
      expected = std::move(after);
      Check(archive, dir / "out", expected, codec, settings, run == Run::Add ? "an add" : "a replace");
    }
  } catch (const std::exception& error) {
    std::cout.rdbuf(saved);
    Finding(std::string("a run failed: ") + error.what());
  }
  std::cout.rdbuf(saved);
  return 0;
}
