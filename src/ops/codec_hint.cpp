#include "ops/codec_hint.hpp"

#include "archive/codec_probe.hpp"

namespace zra {

std::string CodecHint(CodecKind codec) {
  return codec == CodecKind::Lz4 ? "this archive's blocks are zlib; run again without -l"
                                 : "this archive's blocks are LZ4; run again with -l";
}

std::string CodecName(CodecKind codec) { return codec == CodecKind::Lz4 ? "LZ4" : "zlib"; }

std::optional<std::string> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec) {
  if (!OtherCodecDecodesEntry(archive, directory, entry, codec)) return std::nullopt;
  return CodecHint(codec);
}

}  // namespace zra
