#include "ops/codec_hint.hpp"

#include "archive/codec_probe.hpp"

namespace zra {

Msg CodecHint(CodecKind codec) { return codec == CodecKind::Lz4 ? Msg::HintRunWithoutL : Msg::HintRunWithL; }

std::string CodecName(CodecKind codec) { return codec == CodecKind::Lz4 ? "LZ4" : "zlib"; }

std::optional<Msg> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec) {
  if (!OtherCodecDecodesEntry(archive, directory, entry, codec)) return std::nullopt;
  return CodecHint(codec);
}

}  // namespace zra
