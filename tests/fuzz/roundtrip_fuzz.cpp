// libFuzzer target: a small random tree created into an archive and
// unpacked again must come back exactly, with both codecs: the same names,
// the same bytes, nothing more. Anything else (a crash, a sanitizer report,
// a failed run, a file that differs) is a finding.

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
#include "support/archive_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

fs::path Scratch() {
  static const fs::path path = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path p = base / ("zra_roundtrip_fuzz." + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return path;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    tree[fs::relative(item.path(), root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const zra::CodecKind codec = input.ConsumeBool() ? zra::CodecKind::Lz4 : zra::CodecKind::Zlib;
  // Names from a small alphabet, so that levels repeat and nest; sizes
  // around the block boundaries; raw, compressible and mixed contents.
  static const char* const kLevels[] = {"a", "b", "a b", "c.d", "-", "Z", "k:l"};
  static const std::size_t kSizes[] = {0, 1, 65535, 65536, 65537, 131072, 200000};
  Tree tree;
  const std::size_t files = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < files; ++i) {
    std::string name;
    const std::size_t depth = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t d = 0; d < depth; ++d) {
      if (d != 0) name += '/';
      name += kLevels[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLevels) - 1)];
    }
    std::size_t length = kSizes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kSizes) - 1)];
    length += input.ConsumeIntegralInRange<std::size_t>(0, 3);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    std::string content;
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: content = zra::test::RandomBytes(length, seed); break;
      case 1: content = zra::test::TextBytes(length, seed); break;
      default: content = zra::test::TextBytes(length / 2, seed) + zra::test::RandomBytes(length - length / 2, seed);
    }
    // A name that is a level of another name cannot also be a file.
    bool clash = false;
    for (const auto& [other, bytes] : tree) {
      if (other.rfind(name + "/", 0) == 0 || name.rfind(other + "/", 0) == 0) clash = true;
    }
    if (!clash) tree[name] = content;
  }

  const fs::path dir = Scratch();
  fs::remove_all(dir / "src");
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "src");
  for (const auto& [name, content] : tree) {
    fs::create_directories((dir / "src" / name).parent_path());
    std::ofstream(dir / "src" / name, std::ios::binary) << content;
  }
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  try {
    zra::CreateArchive((dir / "src").string(), (dir / "a.zra").string(), codec);
    zra::UnpackArchive((dir / "a.zra").string(), (dir / "out").string(), codec);
  } catch (const std::exception& error) {
    std::cout.rdbuf(saved);
    Finding(std::string("a run failed: ") + error.what());
  }
  std::cout.rdbuf(saved);
  if (ReadTree(dir / "out") != tree) Finding("the unpacked tree is not the tree");
  return 0;
}
