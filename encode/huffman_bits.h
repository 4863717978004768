// Baseline JPEG entropy coding, bit by bit: enough to re-code the few blocks
// where bands of a picture encoded apart meet, and to move each band's bits
// to their place in the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace trevask {

// Bit `at` of `bits`, bytes read most significant bit first.
inline unsigned BitAt(std::span<const std::uint8_t> bits, std::size_t at) {
  return (bits[at / 8] >> (7 - at % 8)) & 1U;
}

// Bits written most significant first into a buffer of the caller's, with
// a zero byte after every 0xFF as the entropy-coded data of a JPEG file
// holds them (or, not `stuffed`, without). What does not fit is dropped, and
// Overflowed() says so.
class BitWriter {
 public:
  BitWriter(std::span<std::uint8_t> room, bool stuffed) : room_(room), stuffed_(stuffed) {}

  // The low `count` bits of `bits` (count at most 24).
  void Put(std::uint32_t bits, int count) {
    buffer_ = (buffer_ << count) | (bits & ((std::uint32_t{1} << count) - 1));
    pending_ += count;
    count_ += static_cast<std::size_t>(count);
    while (pending_ >= 8) {
      pending_ -= 8;
      Emit(static_cast<std::uint8_t>(buffer_ >> pending_));
    }
  }
  // Bits [from, to) of `bits`, bytes read most significant bit first.
  void PutRange(std::span<const std::uint8_t> bits, std::size_t from, std::size_t to);
  // Fills the last byte with one bits, as a scan ends.
  void PadWithOnes() {
    if (pending_ > 0) Put(0xFF, 8 - pending_);
  }
  // How many bits were put in all.
  std::size_t Count() const { return count_; }
  // Starts again at the beginning of the room, keeping the bits not yet
  // written out; returns how many bytes had been written.
  std::size_t Restart() { return std::exchange(used_, 0); }
  // The bytes written so far (whole bytes only).
  std::span<const std::uint8_t> Bytes() const { return room_.first(used_); }
  bool Overflowed() const { return overflowed_; }

 private:
  void Emit(std::uint8_t byte) {
    const bool stuff = byte == 0xFF && stuffed_;
    if (used_ + (stuff ? 2 : 1) > room_.size()) {
      overflowed_ = true;
      return;
    }
    room_[used_++] = byte;
    if (stuff) room_[used_++] = 0;
  }

  std::span<std::uint8_t> room_;
  bool stuffed_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
  std::uint64_t buffer_ = 0;
  int pending_ = 0;
  std::size_t count_ = 0;
};

// A Huffman table as codes and their lengths by symbol, from the table's
// counts of codes of each length (1 to 16) and its symbols in code order.
struct HuffmanCodes {
  std::uint16_t code[256] = {};
  std::uint8_t length[256] = {};
};
HuffmanCodes MakeHuffmanCodes(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256]);

// Codes one 8x8 block of quantised coefficients in natural (row by row)
// order: its DC as the difference from `last_dc`, which it then becomes,
// and its AC in zigzag order.
void PutBlock(BitWriter& out, const std::int16_t* block, int& last_dc, const HuffmanCodes& dc,
              const HuffmanCodes& ac);

// Takes the zero byte after each 0xFF out of entropy-coded data, in place;
// returns how many bytes are left.
std::size_t Unstuff(std::span<std::uint8_t> coded);

// Whether bits [from, from + count) of `a` equal those of `b` from 0.
bool SameBits(std::span<const std::uint8_t> a, std::size_t from, std::span<const std::uint8_t> b,
              std::size_t count);

}  // namespace trevask
