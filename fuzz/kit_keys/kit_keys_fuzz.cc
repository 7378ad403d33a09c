// Terminal bytes of any kind through the kit's key decoder, in pieces of any size and
// with pauses between them, as a terminal and a slow line deliver them. The decoder
// must never crash, never hold more than one sequence's bytes, hand over only whole
// events (a key, or a mouse event at a real position), hold nothing after a pause but a
// begun sequence (however long the pause), and let final bytes end that sequence.
//
// The first byte chooses how the rest arrives: bits 0-3 the piece length less one,
// bit 4 a pause after every other piece, bit 6 terminal sequences of its own, bit 7 a
// locale without UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/term/key_decoder.h"

namespace {

using velmora::kit::InputEvent;
using velmora::kit::kNoKey;
using velmora::kit::term::KeyDecoder;
using velmora::kit::term::TerminalInput;

void Check(const TerminalInput& in) {
  if (in.refused) return;
  if (in.event.type == InputEvent::Type::kKey) {
    if (in.event.key == kNoKey) std::abort();
    return;
  }
  if (in.event.row < 1 || in.event.col < 1 || in.event.button < 0 || in.event.button > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  KeyDecoder decoder((how & 0x80) == 0);
  if (how & 0x40) {
    decoder.AddSequence("\x1b[25~", 0x5600);
    decoder.AddSequence("\x1b!", 0x3B00);
    decoder.AddSequence("\x1bOZ", 0x3C00);
  }
  const std::size_t piece = (how & 0x0F) + 1u;
  std::size_t pieces = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    decoder.Feed(bytes.substr(at, piece));
    const bool pause = (how & 0x10) != 0 && (++pieces % 2) == 0;
    while (const auto in = decoder.Next(pause)) Check(*in);
    if (decoder.HeldBytes() > KeyDecoder::kLongestSequence + 8) std::abort();
  }
  while (const auto in = decoder.Next(true)) Check(*in);
  if (decoder.Waiting()) std::abort();
  if (decoder.HeldBytes() > 0 && !decoder.InSequence()) std::abort();
  // Three final bytes end whatever began: the longest wait is an X10 mouse report's.
  decoder.Feed("~~~");
  while (const auto in = decoder.Next(true)) Check(*in);
  if (decoder.InSequence() || decoder.HeldBytes() > 0) std::abort();
  return 0;
}
