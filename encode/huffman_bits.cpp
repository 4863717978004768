#include "encode/huffman_bits.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace trevask {
namespace {

// The natural position of each coefficient in zigzag order.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A word read from or for memory, most significant byte first.
std::uint64_t BigEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// How many bits the magnitude of `value` takes.
int Category(int value) {
  int magnitude = std::abs(value);
  int bits = 0;
  while (magnitude != 0) {
    ++bits;
    magnitude >>= 1;
  }
  return bits;
}

// A value's category code, then its bits: a negative value as value - 1 in
// that many bits.
void PutValue(BitWriter& out, const HuffmanCodes& codes, int symbol, int value, int category) {
  out.Put(codes.code[symbol], codes.length[symbol]);
  if (category > 0) {
    out.Put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), category);
  }
}

}  // namespace

void BitWriter::PutRange(std::span<const std::uint8_t> bits, std::size_t from, std::size_t to) {
  while (from < to && from % 8 != 0) Put(BitAt(bits, from++), 1);
  // Whole words at a time: eight bytes in, shifted by the bits still
  // pending, eight bytes out, stuffed one by one only where a 0xFF came out.
  const std::uint8_t* in = bits.data() + from / 8;
  const int shift = pending_;
  std::uint64_t carry = buffer_;
  std::uint8_t* out = room_.data() + used_;
  // Each word needs room even should each of its bytes be stuffed.
  const std::uint8_t* const end = room_.data() + room_.size();
  for (; from + 64 <= to && end - out >= 16; in += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
    word = BigEndian(word);
    const std::uint64_t shifted = shift == 0 ? word : carry << (64 - shift) | word >> shift;
    carry = word;
    const std::uint64_t inverted = ~shifted;
    if (!stuffed_ ||
        ((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
      const std::uint64_t bytes = BigEndian(shifted);
      std::memcpy(out, &bytes, sizeof bytes);
      out += 8;
    } else {
      for (int i = 7; i >= 0; --i) {
        const auto byte = static_cast<std::uint8_t>(shifted >> (8 * i));
        *out++ = byte;
        if (byte == 0xFF) *out++ = 0;
      }
    }
    from += 64;
    count_ += 64;
  }
  used_ = static_cast<std::size_t>(out - room_.data());
  buffer_ = carry;
  for (; from + 8 <= to; from += 8) Put(bits[from / 8], 8);
  while (from < to) Put(BitAt(bits, from++), 1);
}

HuffmanCodes MakeHuffmanCodes(const std::uint8_t (&counts)[17],
                              const std::uint8_t (&symbols)[256]) {
  HuffmanCodes codes;
  std::uint32_t code = 0;
  int next = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length] && next < 256; ++i, ++next) {
      codes.code[symbols[next]] = static_cast<std::uint16_t>(code++);
      codes.length[symbols[next]] = static_cast<std::uint8_t>(length);
    }
    code <<= 1;
  }
  return codes;
}

void PutBlock(BitWriter& out, const std::int16_t* block, int& last_dc, const HuffmanCodes& dc,
              const HuffmanCodes& ac) {
  const int difference = block[0] - last_dc;
  last_dc = block[0];
  const int dc_category = Category(difference);
  PutValue(out, dc, dc_category, difference, dc_category);
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int value = block[kZigzag[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) out.Put(ac.code[0xF0], ac.length[0xF0]);  // sixteen zeros
    const int category = Category(value);
    PutValue(out, ac, (run << 4) | category, value, category);
    run = 0;
  }
  if (run > 0) out.Put(ac.code[0], ac.length[0]);  // end of block
}

bool SameBits(std::span<const std::uint8_t> a, std::size_t from, std::span<const std::uint8_t> b,
              std::size_t count) {
  if ((from + count + 7) / 8 > a.size() || (count + 7) / 8 > b.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (BitAt(a, from + i) != BitAt(b, i)) return false;
  }
  return true;
}

std::size_t Unstuff(std::span<std::uint8_t> coded) {
  std::size_t out = 0;
  std::size_t in = 0;
  while (in < coded.size()) {
    // Up to and with the next 0xFF at once; the zero after it is dropped.
    const void* found = std::memchr(coded.data() + in, 0xFF, coded.size() - in);
    const std::size_t end =
        found != nullptr
            ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - coded.data()) + 1
            : coded.size();
    if (out != in) std::memmove(coded.data() + out, coded.data() + in, end - in);
    out += end - in;
    in = found != nullptr ? end + 1 : end;
  }
  return out;
}

}  // namespace trevask
