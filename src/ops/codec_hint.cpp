#include "ops/codec_hint.hpp"

#include "archive/byte_source.hpp"
#include "archive/codec_probe.hpp"

namespace zra {

Msg CodecHint(CodecKind codec) { return codec == CodecKind::Lz4 ? Msg::HintRunWithoutL : Msg::HintRunWithL; }

std::string CodecName(CodecKind codec) { return codec == CodecKind::Lz4 ? "LZ4" : "zlib"; }

std::optional<Msg> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec) {
  FileBytes bytes(archive);
  if (!OtherCodecDecodesEntry(bytes, directory, entry, codec)) return std::nullopt;
  return CodecHint(codec);
}

}  // namespace zra

#include "platform/console.hpp"

namespace zra {

CodecKind CodecForRun(platform::File& archive, const ArchiveDirectory& directory, CodecKind chosen) {
  FileBytes bytes(archive);
  if (ProbeFirstCompressedBlock(bytes, directory, chosen) != FirstBlockCodec::Other) return chosen;
  const CodecKind found = OtherCodec(chosen);
  platform::PrintLine(MessageText(found == CodecKind::Lz4 ? Msg::ReadingAsLz4 : Msg::ReadingAsZlib));
  return found;
}

}  // namespace zra
