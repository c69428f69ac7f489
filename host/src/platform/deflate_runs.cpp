// The run-length deflate writer. Tokens are 16-bit: a literal byte is its value, 256 stands for the end of the
// block, and 256 + n (n from 3 to 258) is a run of n copies of the byte before it. One table of 515 entries then
// holds the whole bit pattern of each token for the block, length code, extra bits and the 1-bit distance code
// together, so that writing a token is one lookup and one shift into a 64-bit buffer. Blocks without runs skip the
// tokens: their bytes are counted and then written straight from the input.
#include "platform/deflate_runs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace brelm {
namespace {

// The bit buffer is stored and the input read eight bytes at a time in little-endian order.
static_assert(std::endian::native == std::endian::little);

constexpr unsigned MAX_CODE_BITS = 15;
constexpr std::size_t MAX_BLOCK_BYTES = 1 << 20;  // input per block: codes follow the data, and tokens stay small
constexpr unsigned MIN_RUN = 3, MAX_RUN = 258;
constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned TOKEN_COUNT = 256 + MAX_RUN + 1;
constexpr unsigned LITLEN_SYMBOLS = 286;
// Runs are looked for in a block only when they would cover at least 1/RARE_RUNS of it; blocks shorter than
// MIN_COUNTED_BLOCK are always tokenized.
constexpr std::size_t RARE_RUNS = 64;
constexpr std::size_t MIN_COUNTED_BLOCK = 32 * 1024;
constexpr std::uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;

// Flags, in the top bit of each byte, the positions of the eight at `d` (which has a byte before it and two after
// the eight) where a byte equals the one before it and the two after it: where a run starts or goes on. The lowest
// flag is exact; flags above it can be false.
std::uint64_t run_flags(const std::uint8_t* d) {
  std::uint64_t before, here, next, after;
  std::memcpy(&before, d - 1, 8);
  std::memcpy(&here, d, 8);
  std::memcpy(&next, d + 1, 8);
  std::memcpy(&after, d + 2, 8);
  const std::uint64_t differs = (here ^ before) | (next ^ here) | (after ^ next);
  return (differs - ONES) & ~differs & HIGHS;
}

// About how many bytes of the block runs would cover (a few more where flags are false), from eight positions in
// every 32: even a stretch of a row is seen, at a quarter of the cost of looking at every byte.
std::size_t run_positions(const std::uint8_t* d, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 1; i + 10 <= n; i += 32) count += static_cast<std::size_t>(std::popcount(run_flags(d + i)));
  return count * 4;
}

struct LengthCode {
  std::uint16_t symbol = 0;
  std::uint8_t extra_bits = 0;
  std::uint16_t extra = 0;
};

// The length symbol (257..285) of every run length, with its extra bits.
const std::array<LengthCode, MAX_RUN + 1>& length_codes() {
  static const auto table = [] {
    std::array<LengthCode, MAX_RUN + 1> t{};
    static constexpr std::uint16_t BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (unsigned s = 0; s < 29; ++s) {
      // 258 belongs to symbol 285 alone, though 284 with all extra bits set would reach it too.
      const unsigned last = s == 28 ? 258 : std::min<unsigned>(BASE[s] + (1u << EXTRA[s]) - 1, 257);
      for (unsigned len = BASE[s]; len <= last; ++len)
        t[len] = LengthCode{static_cast<std::uint16_t>(257 + s), EXTRA[s], static_cast<std::uint16_t>(len - BASE[s])};
    }
    return t;
  }();
  return table;
}

std::uint32_t reverse_bits(std::uint32_t code, unsigned count) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < count; ++i) r |= ((code >> i) & 1u) << (count - 1 - i);
  return r;
}

// Huffman code lengths of at most `limit` bits for the symbols of non-zero frequency. When the optimal code is too
// deep the frequencies are halved (none below 1) and the code is built again; flat enough frequencies always fit.
// The code is complete whenever two or more symbols are used, which strict inflaters require.
void huffman_lengths(std::span<const std::uint32_t> freq, unsigned limit, std::span<std::uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), 0);
  std::vector<std::uint32_t> weight(freq.begin(), freq.end());
  std::vector<std::uint16_t> leaves;
  for (std::size_t s = 0; s < weight.size(); ++s)
    if (weight[s]) leaves.push_back(static_cast<std::uint16_t>(s));
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0]] = 1;
    return;
  }
  const std::size_t m = leaves.size();
  std::vector<std::uint64_t> inner_weight(m - 1);
  std::vector<std::uint32_t> leaf_parent(m), inner_parent(m - 1);
  std::vector<std::uint16_t> inner_depth(m - 1);
  for (;;) {
    std::stable_sort(leaves.begin(), leaves.end(), [&](std::uint16_t a, std::uint16_t b) { return weight[a] < weight[b]; });
    // Two queues: the sorted leaves and the inner nodes, which are made in order of weight.
    std::size_t next_leaf = 0, next_inner = 0;
    auto take = [&](std::size_t made) -> std::pair<bool, std::size_t> {  // (is inner, index)
      if (next_leaf < m && (next_inner >= made || weight[leaves[next_leaf]] <= inner_weight[next_inner]))
        return {false, next_leaf++};
      return {true, next_inner++};
    };
    for (std::size_t k = 0; k + 1 < m; ++k) {
      std::uint64_t w = 0;
      for (int child = 0; child < 2; ++child) {
        auto [inner, index] = take(k);
        if (inner) {
          w += inner_weight[index];
          inner_parent[index] = static_cast<std::uint32_t>(k);
        } else {
          w += weight[leaves[index]];
          leaf_parent[index] = static_cast<std::uint32_t>(k);
        }
      }
      inner_weight[k] = w;
    }
    inner_depth[m - 2] = 0;
    for (std::size_t k = m - 2; k-- > 0;) inner_depth[k] = static_cast<std::uint16_t>(inner_depth[inner_parent[k]] + 1);
    unsigned deepest = 0;
    for (std::size_t i = 0; i < m; ++i) deepest = std::max<unsigned>(deepest, inner_depth[leaf_parent[i]] + 1u);
    if (deepest <= limit) {
      for (std::size_t i = 0; i < m; ++i) lengths[leaves[i]] = static_cast<std::uint8_t>(inner_depth[leaf_parent[i]] + 1);
      return;
    }
    for (std::uint16_t s : leaves) weight[s] = std::max<std::uint32_t>(1, weight[s] >> 1);
  }
}

// Canonical codes for the lengths, bit-reversed because deflate sends Huffman codes from their top bit.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint32_t> codes) {
  std::array<std::uint32_t, MAX_CODE_BITS + 2> count{}, next{};
  for (std::uint8_t len : lengths) ++count[len];
  count[0] = 0;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    codes[s] = lengths[s] ? reverse_bits(next[lengths[s]]++, lengths[s]) : 0;
}

}  // namespace

RunDeflater::RunDeflater(std::vector<std::uint8_t> out) : out_(std::move(out)), pos_(out_.size()) {}

void RunDeflater::reserve(std::size_t more) {
  // 8 bytes of slack: `put` stores the whole 64-bit buffer at every step.
  const std::size_t needed = pos_ + more + 8;
  if (out_.size() >= needed) return;
  out_.resize(needed <= out_.capacity() ? out_.capacity() : std::max(out_.size() * 3 / 2, needed));
}

void RunDeflater::put(std::uint32_t bits, unsigned count) {
  bit_buffer_ |= std::uint64_t{bits} << bit_count_;
  bit_count_ += count;
  std::memcpy(out_.data() + pos_, &bit_buffer_, 8);  // little-endian: the low bits go first
  pos_ += bit_count_ >> 3;
  bit_buffer_ >>= bit_count_ & ~7u;
  bit_count_ &= 7;
}

void RunDeflater::align() {
  if (bit_count_) put(0, 8 - bit_count_);
}

void RunDeflater::add(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), MAX_BLOCK_BYTES);
    block(data.first(n));
    data = data.subspan(n);
  }
}

void RunDeflater::sync() {
  reserve(8);
  put(0, 3);  // not final, stored
  align();
  put(0x0000, 16);
  put(0xFFFF, 16);
  out_.resize(pos_);
}

void RunDeflater::finish() {
  reserve(8);
  put(1, 1);  // final
  put(1, 2);  // fixed codes
  put(0, 7);  // end of block, the 7-bit code 0000000
  align();
  out_.resize(pos_);
}

void RunDeflater::write_header(std::span<const std::uint8_t> lengths, unsigned used) {
  put(0, 1);  // not final
  put(2, 2);  // dynamic codes
  put(used - 257, 5);
  put(2 - 1, 5);   // two distance codes of 1 bit each; only the first is used
  put(19 - 4, 4);  // all 19 code length codes are listed
  // The code lengths themselves are sent with a flat 4-bit code for 0..15 (codes 16-18 unused): a block of a
  // megabyte can spare the hundred bytes this costs over run-length coding them.
  static constexpr std::uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (std::uint8_t symbol : ORDER) put(symbol < 16 ? 4 : 0, 3);
  for (unsigned s = 0; s < used; ++s) put(reverse_bits(lengths[s], 4), 4);
  put(reverse_bits(1, 4), 4);
  put(reverse_bits(1, 4), 4);
}

std::size_t RunDeflater::tokenize(const std::uint8_t* d, std::size_t from, std::size_t to, std::size_t count,
                                  TokenCounts& counts) {
  std::uint16_t* tok = tokens_.data();
  std::size_t i = from;
  while (i < to) {
    if (i + 10 <= to) {
      // A run starts where a byte equals the one before it and the two after it. Eight positions are tested at
      // once: the bytes in front of the first start are literals. All eight tokens are stored (the buffer has
      // room) and only the literals counted.
      std::uint64_t here;
      std::memcpy(&here, d + i, 8);
      const std::uint64_t start = run_flags(d + i);
      const unsigned literals = start ? static_cast<unsigned>(std::countr_zero(start)) >> 3 : 8;
      std::uint16_t* out = tok + count;
      // Written out for the eight positions: the compiler keeps every shift and table constant.
      auto literal = [&](unsigned k, std::array<std::uint32_t, 256>& freq) {
        const std::uint8_t b = static_cast<std::uint8_t>(here >> (8 * k));
        out[k] = b;
        freq[b] += k < literals;
      };
      auto& lf = counts.literals;
      literal(0, lf[0]), literal(1, lf[1]), literal(2, lf[2]), literal(3, lf[3]);
      literal(4, lf[0]), literal(5, lf[1]), literal(6, lf[2]), literal(7, lf[3]);
      count += literals;
      i += literals;
      if (literals == 8) continue;
    }
    const std::uint8_t b = d[i];
    if (b == d[i - 1] && i + MIN_RUN <= to && d[i + 1] == b && d[i + 2] == b) {
      const std::size_t most = std::min<std::size_t>(MAX_RUN, to - i);
      std::size_t len = MIN_RUN;
      while (len < most && d[i + len] == b) ++len;
      tok[count++] = static_cast<std::uint16_t>(256 + len);
      ++counts.runs[len];
      i += len;
    } else {
      tok[count++] = b;
      ++counts.literals[0][b];
      ++i;
    }
  }
  return count;
}

void RunDeflater::block(std::span<const std::uint8_t> data) {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  tokens_.resize(n + 8);  // the end-of-block token, and the literal scan stores eight tokens at a time
  std::uint16_t* tok = tokens_.data();
  // A quick count tells whether runs are worth looking for: in grain (scanned or photo-like art after a JPEG) they
  // cover almost nothing, and coding the bytes as they are is faster for nearly the same size.
  if (n >= MIN_COUNTED_BLOCK && run_positions(d, n) * RARE_RUNS < n) {
    literal_block(data);
    return;
  }
  TokenCounts counts{};
  std::size_t count = 0;
  if (n) {
    tok[count++] = d[0];
    ++counts.literals[0][d[0]];
  }
  count = tokenize(d, std::min<std::size_t>(1, n), n, count, counts);
  std::array<std::uint32_t, TOKEN_COUNT> token_freq{};
  for (unsigned b = 0; b < 256; ++b)
    token_freq[b] = counts.literals[0][b] + counts.literals[1][b] + counts.literals[2][b] + counts.literals[3][b];
  for (unsigned len = MIN_RUN; len <= MAX_RUN; ++len) token_freq[256 + len] = counts.runs[len];
  tok[count++] = END_OF_BLOCK;
  token_freq[END_OF_BLOCK] = 1;

  const auto& lengths_of_runs = length_codes();
  std::array<std::uint32_t, LITLEN_SYMBOLS> freq{};
  for (unsigned t = 0; t <= END_OF_BLOCK; ++t) freq[t] = token_freq[t];
  for (unsigned len = MIN_RUN; len <= MAX_RUN; ++len) freq[lengths_of_runs[len].symbol] += token_freq[256 + len];
  // A lone end-of-block would get a 1-bit code of an incomplete set; a second symbol makes it whole.
  if (count == 1) freq[0] = 1;

  std::array<std::uint8_t, LITLEN_SYMBOLS> lengths{};
  huffman_lengths(freq, MAX_CODE_BITS, lengths);
  std::array<std::uint32_t, LITLEN_SYMBOLS> codes{};
  canonical_codes(lengths, codes);
  unsigned used = LITLEN_SYMBOLS;
  while (used > 257 && lengths[used - 1] == 0) --used;

  // Each token's bits: code in the low 24 bits, bit count in the top 8.
  std::array<std::uint32_t, TOKEN_COUNT> pattern{};
  for (unsigned t = 0; t <= END_OF_BLOCK; ++t) pattern[t] = codes[t] | std::uint32_t{lengths[t]} << 24;
  for (unsigned len = MIN_RUN; len <= MAX_RUN; ++len) {
    const LengthCode& lc = lengths_of_runs[len];
    const unsigned bits = lengths[lc.symbol];
    // Distance 1 is distance symbol 0, whose 1-bit code is 0: nothing to add but its length.
    pattern[256 + len] = (codes[lc.symbol] | std::uint32_t{lc.extra} << bits) |
                         std::uint32_t{bits + lc.extra_bits + 1u} << 24;
  }

  // Worst case 21 bits a token, plus the header of at most 3 + 14 + 19 * 3 + 288 * 4 bits.
  reserve(count * 21 / 8 + 200);
  write_header(lengths, used);

  std::uint8_t* out = out_.data();
  std::size_t pos = pos_;
  std::uint64_t buffer = bit_buffer_;
  unsigned bits = bit_count_;
  // Two tokens of at most 21 bits fit the buffer on top of the 7 bits left over, so each store writes two.
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const std::uint32_t p = pattern[tok[k]], q = pattern[tok[k + 1]];
    buffer |= std::uint64_t{p & 0xFFFFFFu} << bits;
    bits += p >> 24;
    buffer |= std::uint64_t{q & 0xFFFFFFu} << bits;
    bits += q >> 24;
    std::memcpy(out + pos, &buffer, 8);
    pos += bits >> 3;
    buffer >>= bits & ~7u;
    bits &= 7;
  }
  for (; k < count; ++k) {
    const std::uint32_t p = pattern[tok[k]];
    buffer |= std::uint64_t{p & 0xFFFFFFu} << bits;
    bits += p >> 24;
    std::memcpy(out + pos, &buffer, 8);
    pos += bits >> 3;
    buffer >>= bits & ~7u;
    bits &= 7;
  }
  pos_ = pos;
  bit_buffer_ = buffer;
  bit_count_ = bits;
}

void RunDeflater::literal_block(std::span<const std::uint8_t> data) {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) ++counts[0][d[i]], ++counts[1][d[i + 1]], ++counts[2][d[i + 2]], ++counts[3][d[i + 3]];
  for (; i < n; ++i) ++counts[0][d[i]];
  std::array<std::uint32_t, LITLEN_SYMBOLS> freq{};
  for (unsigned b = 0; b < 256; ++b) freq[b] = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
  freq[END_OF_BLOCK] = 1;
  std::array<std::uint8_t, LITLEN_SYMBOLS> lengths{};
  huffman_lengths(freq, MAX_CODE_BITS, lengths);
  std::array<std::uint32_t, LITLEN_SYMBOLS> codes{};
  canonical_codes(lengths, codes);
  std::array<std::uint32_t, 257> pattern{};
  for (unsigned t = 0; t <= END_OF_BLOCK; ++t) pattern[t] = codes[t] | std::uint32_t{lengths[t]} << 24;

  reserve(n * 15 / 8 + 200);  // at most 15 bits a byte, plus the header
  write_header(lengths, 257);
  std::uint8_t* out = out_.data();
  std::size_t pos = pos_;
  std::uint64_t buffer = bit_buffer_;
  unsigned bits = bit_count_;
  // Three codes of at most 15 bits fit the buffer on top of the 7 bits left over.
  auto add = [&](std::uint32_t p) {
    buffer |= std::uint64_t{p & 0xFFFFFFu} << bits;
    bits += p >> 24;
  };
  auto store = [&] {
    std::memcpy(out + pos, &buffer, 8);
    pos += bits >> 3;
    buffer >>= bits & ~7u;
    bits &= 7;
  };
  i = 0;
  for (; i + 3 <= n; i += 3) {
    add(pattern[d[i]]), add(pattern[d[i + 1]]), add(pattern[d[i + 2]]);
    store();
  }
  for (; i < n; ++i) add(pattern[d[i]]), store();
  add(pattern[END_OF_BLOCK]), store();
  pos_ = pos;
  bit_buffer_ = buffer;
  bit_count_ = bits;
}

}  // namespace brelm
