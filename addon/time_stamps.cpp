#include "addon/time_stamps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can emit 64-byte vector instructions, the comparison
// uses them on the processors that have them, chosen as it runs.
#if defined(__x86_64__) && defined(__GNUC__)
#define VRN_WIDE_ALIKE_RUNS 1
#else
#define VRN_WIDE_ALIKE_RUNS 0
#endif
#if VRN_WIDE_ALIKE_RUNS
#include <immintrin.h>
#endif

namespace vrn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Looked up rather than worked out: the comparison asks it at every field.
constexpr auto kWordChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return table;
}();
bool isWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

// Plans are tens of megabytes with a time field every few dozen bytes, so
// the search for "t = " looks at 16 places at once: the compiler turns each
// comparison of a block into one vector instruction.
constexpr std::size_t kBlockSize = 16;
using Block [[gnu::vector_size(kBlockSize)]] = std::uint8_t;

Block loadBlock(const char* from) {
  Block block;
  std::memcpy(&block, from, kBlockSize);
  return block;
}

Block inRange(Block bytes, std::uint8_t low, std::uint8_t high) {
  return static_cast<Block>(static_cast<Block>(bytes - low) <= static_cast<std::uint8_t>(high - low));
}

// The places of a block of comparison results (0xff or 0 per place) that
// are set, one bit each, the first place in the lowest bit.
std::uint32_t placesOf(Block flags) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(flags)));
#else
  std::uint32_t places = 0;
  for (std::size_t place = 0; place < kBlockSize; ++place) places |= (flags[place] != 0 ? 1u : 0u) << place;
  return places;
#endif
}

// The first place of a block of comparison results that is set, or
// kBlockSize when none is.
std::size_t firstPlace(Block flags) {
  const std::uint32_t places = placesOf(flags);
  return places == 0 ? kBlockSize : static_cast<std::size_t>(std::countr_zero(places));
}

// The end of the digits that begin at `from`.
std::size_t digitsEnd(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (; at + kBlockSize <= text.size(); at += kBlockSize) {
    const auto other = static_cast<Block>(~inRange(loadBlock(text.data() + at), '0', '9'));
    if (const std::size_t place = firstPlace(other); place != kBlockSize) return at + place;
  }
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// The end of a time field ("t = " and digits, the t starting a word) that
// begins at `at`, or `at` itself when none begins there. `wordBefore` tells
// whether the byte before `at` belongs to a word.
std::size_t timeStampEnd(std::string_view text, std::size_t at, bool wordBefore) {
  if (wordBefore || text[at] != 't' || at + 4 >= text.size() || text[at + 1] != ' ' || text[at + 2] != '=' ||
      text[at + 3] != ' ' || !isDigit(text[at + 4])) {
    return at;
  }
  return digitsEnd(text, at + 5);
}

std::size_t timeStampEnd(std::string_view text, std::size_t at) {
  return timeStampEnd(text, at, at > 0 && isWordChar(text[at - 1]));
}

// Where a time field begins among the 16 places starting at `from`. The
// caller guarantees a readable byte before the block and 4 after it.
std::size_t firstTimeStampIn(const char* from) {
  const Block before = loadBlock(from - 1);
  const Block letter = static_cast<Block>(before | 0x20);
  const auto wordBefore = inRange(before, '0', '9') | inRange(letter, 'a', 'z') | (before == '_');
  const auto hits = (loadBlock(from) == 't') & (loadBlock(from + 1) == ' ') & (loadBlock(from + 2) == '=') &
                    (loadBlock(from + 3) == ' ') & inRange(loadBlock(from + 4), '0', '9') & ~wordBefore;
  return firstPlace(static_cast<Block>(hits));
}

// Where the next time field at or after `from` begins, or the text's size.
std::size_t nextTimeStamp(std::string_view text, std::size_t from) {
  std::size_t at = from;
  if (at == 0 && !text.empty()) {
    if (timeStampEnd(text, 0) != 0) return 0;
    at = 1;
  }
  for (; at + kBlockSize + 4 <= text.size(); at += kBlockSize) {
    if (const std::size_t place = firstTimeStampIn(text.data() + at); place != kBlockSize) return at + place;
  }
  for (; at < text.size(); ++at) {
    if (timeStampEnd(text, at) != at) return at;
  }
  return text.size();
}

std::uint32_t digitPlaces(const char* from) { return placesOf(inRange(loadBlock(from), '0', '9')); }

// Where the digits that run up to `to` (a digit) begin.
std::size_t digitsStart(const char* text, std::size_t to) {
  if (to >= kBlockSize) {
    if (const std::uint32_t others = ~digitPlaces(text + to - kBlockSize) & 0xffffu; others != 0) {
      return to - kBlockSize + static_cast<std::size_t>(std::bit_width(others));
    }
  }
  std::size_t at = to;
  while (at > 0 && isDigit(text[at - 1])) --at;
  return at;
}

// Whether the digits that begin at `digits` in `text` are a time field's.
// `wordBefore` tells whether the byte before the text belongs to a word.
bool beginsFieldDigits(const char* text, std::size_t digits, bool wordBefore) {
  if (digits < 4 || std::memcmp(text + digits - 4, "t = ", 4) != 0) return false;
  return digits > 4 ? !isWordChar(text[digits - 5]) : !wordBefore;
}

// Which of the 64 places from `a` and `b` hold different bytes, one bit each.
std::uint64_t differingPlaces(const char* a, const char* b) {
  std::uint64_t same = 0;  // turned over once at the end, rather than in each block
  // Written out in full even at -O2, where the loop kept made the whole
  // comparison some 10 % slower.
#pragma GCC unroll 4
  for (std::size_t block = 0; block < 4; ++block) {
    const std::size_t at = block * kBlockSize;
    same |= std::uint64_t{placesOf(static_cast<Block>(loadBlock(a + at) == loadBlock(b + at)))} << at;
  }
  return ~same;
}

// Where the texts differ at `at`, within the digits of a time field that
// both have in the same place: the first place from there where the two do
// not both hold a digit. Otherwise `at` itself. Both texts hold `size`
// bytes and are alike before `at`, so a field found in one is the other's
// too; `wordBefore` tells whether the byte before them belongs to a word.
// Where one field's digits run on beyond the other's, the texts differ at
// the place returned, and the comparison stops there.
[[gnu::noinline]] std::size_t fieldDigitsEndAnywhere(const char* a, const char* b, std::size_t at, std::size_t size,
                                                     bool wordBefore) {
  if (!isDigit(a[at]) || !isDigit(b[at]) || !beginsFieldDigits(a, digitsStart(a, at), wordBefore)) return at;
  return std::min(digitsEnd(std::string_view(a, size), at), digitsEnd(std::string_view(b, size), at));
}

// The same, done at once for the usual field: one whose digits begin
// within the 16 bytes before `at` and end within the 16 from it, well
// inside both texts. It is met every few dozen bytes.
[[gnu::always_inline]] inline std::size_t fieldDigitsEnd(const char* a, const char* b, std::size_t at, std::size_t size,
                                                         bool wordBefore) {
  if (at >= kBlockSize + 5 && at + kBlockSize < size) {
    const std::uint32_t bothDigits = digitPlaces(a + at) & digitPlaces(b + at);
    const std::uint32_t otherBefore = ~digitPlaces(a + at - kBlockSize) & 0xffffu;
    if ((bothDigits & 1u) == 0) return at;
    if (bothDigits != 0xffffu && otherBefore != 0) {
      const std::size_t digits = at - kBlockSize + static_cast<std::size_t>(std::bit_width(otherBefore));
      std::uint32_t before;
      std::memcpy(&before, a + digits - 4, sizeof before);
      std::uint32_t fieldStart;
      std::memcpy(&fieldStart, "t = ", sizeof fieldStart);
      const bool field = before == fieldStart && !isWordChar(a[digits - 5]);
      return field ? at + static_cast<std::size_t>(std::countr_one(bothDigits)) : at;
    }
  }
  return fieldDigitsEndAnywhere(a, b, at, size, wordBefore);
}

// The places of a block of 64 from the `from`th on, one bit each.
std::uint64_t placesFrom(std::size_t from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// How far two runs of `size` bytes go alike from `at` on, where they are
// alike up to it, a byte at a time.
std::size_t alikeRunLengthFrom(const char* a, const char* b, std::size_t at, std::size_t size, bool wordBefore) {
  while (at < size) {
    if (a[at] == b[at]) {
      ++at;
    } else if (const std::size_t end = fieldDigitsEnd(a, b, at, size, wordBefore); end != at) {
      at = end;
    } else {
      return at;
    }
  }
  return size;
}

#if VRN_WIDE_ALIKE_RUNS

// Index tables for the two-block byte permutation that moves a block's
// bytes `by` places up, the places emptied taken from the end of the block
// before.
template <int by>
constexpr std::array<std::uint8_t, 64> kBytesBack = [] {
  std::array<std::uint8_t, 64> index{};
  for (int place = 0; place < 64; ++place)
    index[place] = static_cast<std::uint8_t>(place >= by ? 64 + place - by : 64 - by + place);
  return index;
}();

// 0x80 for the bytes below 0x80 that belong to a word, 0 for the others;
// looked up by a byte's low seven bits.
constexpr auto kWordFlags = [] {
  std::array<std::uint8_t, 128> flags{};
  for (std::size_t c = 0; c < flags.size(); ++c) flags[c] = kWordChars[c] ? 0x80 : 0;
  return flags;
}();

#define VRN_WIDE [[gnu::target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")]]

VRN_WIDE __m512i loadWide(const void* from) { return _mm512_loadu_si512(from); }

VRN_WIDE __m512i bytesBack(__m512i block, __m512i blockBefore, __m512i index) {
  return _mm512_permutex2var_epi8(blockBefore, index, block);
}

#endif

}  // namespace

// Plans downloaded again differ in nearly every field, a few dozen bytes
// apart. The runs are compared 64 bytes at a time, each block at its fixed
// place and on its own: a field whose digits run on into the next block has
// them checked again there rather than making that block wait for this
// one's fields, so that the processor reads ahead and works on several
// blocks at once.
std::size_t alikeRunLengthPortable(const char* a, const char* b, std::size_t size, bool wordBefore) {
  std::size_t known = 0;  // the runs are known to go alike up to here
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    std::uint64_t differ = differingPlaces(a + at, b + at);
    while (differ != 0) {
      const std::size_t parting = at + static_cast<std::size_t>(std::countr_zero(differ));
      known = fieldDigitsEnd(a, b, parting, size, wordBefore);
      if (known == parting) return parting;
      differ &= placesFrom(known - at);
    }
  }
  return alikeRunLengthFrom(a, b, std::max(at, known), size, wordBefore);
}

#if VRN_WIDE_ALIKE_RUNS

bool wideAlikeRunsAvailable() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi") &&
                                __builtin_cpu_supports("bmi2");
  return available;
}

// What the wide comparison carries from one block to the next.
struct WideBlockState {
  __m512i before;                 // the block before, the first one's made up
  unsigned char fieldRunsOn = 0;  // a field's digits run on from the block before
  bool classed = true;            // whether that block was classed, or passed as the same in both runs
};

// Every place of a block is classed at once, with no branch: the digits of
// time fields are found as the runs of digits that begin just after "t = "
// (the t not ending a word), and the block is alike when the runs differ
// only there, both holding digits. A field's run is found by an addition:
// adding its first place to the block's digit places carries through the
// run, and on into the next block when the run goes on. Gives the places
// where the runs are not alike. The block begins at `at` in the run `a`,
// which `wordBefore` belongs with; only a block after the first reads the
// run there, since the first one is always classed.
VRN_WIDE [[gnu::always_inline]] inline std::uint64_t unalikePlaces(__m512i inA, __m512i inB, WideBlockState& state,
                                                                   const char* a, std::size_t at, bool wordBefore) {
  const __m512i zero = _mm512_set1_epi8('0'), nine = _mm512_set1_epi8(9);
  const std::uint64_t differ = _mm512_cmpneq_epi8_mask(inA, inB);
  const __m512i before = state.before;
  state.before = inA;
  if (differ == 0) {
    state.classed = false;
    return 0;
  }
  // After a block passed unclassed, whether a field's digits run on into
  // this one is seen from the digits before.
  if (!state.classed) state.fieldRunsOn = isDigit(a[at - 1]) && beginsFieldDigits(a, digitsStart(a, at), wordBefore);
  state.classed = true;
  const std::uint64_t digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(inA, zero), nine);
  const std::uint64_t bothDigits = _mm512_mask_cmple_epu8_mask(digits, _mm512_sub_epi8(inB, zero), nine);
  // Zero where the five bytes before are one that ends no word, then "t = ".
  const __m512i fifth = bytesBack(inA, before, loadWide(kBytesBack<5>.data()));
  const __m512i wordFifth = _mm512_and_si512(
      ~fifth, _mm512_permutex2var_epi8(loadWide(kWordFlags.data()), fifth, loadWide(kWordFlags.data() + 64)));
  const __m512i notField = _mm512_or_si512(
      _mm512_or_si512(_mm512_xor_si512(bytesBack(inA, before, loadWide(kBytesBack<4>.data())), _mm512_set1_epi8('t')),
                      _mm512_xor_si512(bytesBack(inA, before, loadWide(kBytesBack<3>.data())), _mm512_set1_epi8(' '))),
      _mm512_or_si512(
          _mm512_or_si512(
              _mm512_xor_si512(bytesBack(inA, before, loadWide(kBytesBack<2>.data())), _mm512_set1_epi8('=')),
              _mm512_xor_si512(bytesBack(inA, before, loadWide(kBytesBack<1>.data())), _mm512_set1_epi8(' '))),
          wordFifth));
  const std::uint64_t fieldStarts = _mm512_mask_testn_epi8_mask(digits, notField, notField);
  unsigned long long carried = 0;
  state.fieldRunsOn = _addcarry_u64(state.fieldRunsOn, digits, fieldStarts, &carried);
  return differ & ~(digits & ~carried & bothDigits);
}

// The blocks are read at a's 64-byte borders, so that no read of it spans
// two cache lines; the places of the first and last blocks outside the runs
// are masked off, and read as zero in both.
VRN_WIDE std::size_t alikeRunLengthWide(const char* a, const char* b, std::size_t size, bool wordBefore) {
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(a) % 64;
  const char* const blocksA = a - lead;
  const char* const blocksB = b - lead;
  const std::size_t end = lead + size;
  // Nothing comes before the runs but whether the byte before belongs to a word.
  WideBlockState state{.before = _mm512_maskz_set1_epi8(std::uint64_t{1} << 63, wordBefore ? 'a' : 0)};
  for (std::size_t at = 0; at < end; at += 64) {
    __m512i inA;
    __m512i inB;
    if (at > 0 && end - at >= 64) {
      inA = loadWide(blocksA + at);
      inB = loadWide(blocksB + at);
    } else {  // masked reads are slower: only the first and the last block
      std::uint64_t inside = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::size_t>(end - at, 64)));
      if (at == 0) inside &= ~std::uint64_t{0} << lead;
      inA = _mm512_maskz_loadu_epi8(inside, blocksA + at);
      inB = _mm512_maskz_loadu_epi8(inside, blocksB + at);
      if (at == 0 && lead > 0 && wordBefore) {
        inA = _mm512_mask_set1_epi8(inA, std::uint64_t{1} << (lead - 1), 'a');
        inB = _mm512_mask_set1_epi8(inB, std::uint64_t{1} << (lead - 1), 'a');
      }
    }
    if (const std::uint64_t unalike = unalikePlaces(inA, inB, state, a, at - lead, wordBefore); unalike != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(unalike)) - lead;
    }
  }
  return size;
}

#undef VRN_WIDE

#else

bool wideAlikeRunsAvailable() { return false; }

std::size_t alikeRunLengthWide(const char* a, const char* b, std::size_t size, bool wordBefore) {
  return alikeRunLengthPortable(a, b, size, wordBefore);
}

#endif

namespace {

std::size_t alikeRunLength(const char* a, const char* b, std::size_t size, bool wordBefore) {
  return wideAlikeRunsAvailable() ? alikeRunLengthWide(a, b, size, wordBefore)
                                  : alikeRunLengthPortable(a, b, size, wordBefore);
}

// How many bytes the two runs of `size` bytes have in common from the start.
std::size_t commonPrefixLength(const char* a, const char* b, std::size_t size) {
  std::size_t at = 0;
  for (; at + kBlockSize <= size; at += kBlockSize) {
    const auto differ = static_cast<Block>(loadBlock(a + at) != loadBlock(b + at));
    if (const std::size_t place = firstPlace(differ); place != kBlockSize) return at + place;
  }
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

// A byte that no time field contains. No field runs across such a byte, so
// the texts before it can be compared apart from the texts after it.
bool endsStretch(char c) { return c != 't' && c != ' ' && c != '=' && !isDigit(c); }

// How many of the text's first `end` bytes run up to the last byte among
// them that ends a stretch, or 0 when none does; the first `from` hold none.
std::size_t lastStretchEnd(std::string_view text, std::size_t from, std::size_t end) {
  for (std::size_t k = end; k > from; --k) {
    if (endsStretch(text[k - 1])) return k;
  }
  return 0;
}

}  // namespace

std::string withoutTimeStamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = nextTimeStamp(text, 0); at < text.size(); at = nextTimeStamp(text, copied)) {
    out.append(text, copied, at - copied);
    copied = timeStampEnd(text, at);
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

bool equalWithoutTimeStamps(std::string_view a, std::string_view b) {
  return TimeStampBlindComparison(a).compare(b, true).verdict == TimeStampBlindComparison::Verdict::Equal;
}

// The comparison stands at a pair of places, one in each text, where what
// came before is equal without its time fields, no field runs across, and
// the bytes before are alike in being part of a word or not. From there it
// finds how far the two run alike, a block at a time. Where they part inside
// a field that both have, both fields are stepped over. Anywhere else it
// goes back to the last byte in common that ends a stretch and walks both
// texts byte by byte from there, stepping over time fields, to the next byte
// that ends a stretch.
TimeStampBlindComparison::Step TimeStampBlindComparison::compare(std::string_view other, bool atEnd) {
  std::size_t at = 0;  // where the comparison stands in `other`
  std::size_t checked = matched_;
  for (;;) {
    const std::size_t room = std::min(whole_.size() - inWhole_, other.size() - at);
    const char* const inWhole = whole_.data() + inWhole_;
    const std::size_t run =
        checked == 0 ? alikeRunLength(inWhole, other.data() + at, room, wordBefore_)
                     : checked + commonPrefixLength(inWhole + checked, other.data() + at + checked, room - checked);
    const bool otherEnded = at + run == other.size();
    if (otherEnded && atEnd && inWhole_ + run == whole_.size()) return {Verdict::Equal, other.size()};
    if (otherEnded && !atEnd) {
      const std::size_t stretch = lastStretchEnd(other.substr(at), checked, run);
      stand(other, at, stretch);
      matched_ = run - stretch;
      return {Verdict::NeedMore, at};
    }
    if (stepOverPartingField(other, at, run, atEnd)) {
      matched_ = checked = 0;
      continue;
    }
    stand(other, at, lastStretchEnd(other.substr(at), checked, run));
    matched_ = checked = 0;
    // The texts part within the next stretch; the walk needs the whole of
    // the other's stretch, up to the byte that ends it, unless it is the last.
    if (!atEnd && std::none_of(other.begin() + static_cast<std::ptrdiff_t>(at), other.end(), endsStretch)) {
      return {Verdict::NeedMore, at};
    }
    if (!walkStretch(other, at)) return {Verdict::Different, at};
    if (inWhole_ == whole_.size() && at == other.size()) return {atEnd ? Verdict::Equal : Verdict::NeedMore, at};
  }
}

// Where the texts part inside the digits of a time field that both have,
// the two fields are stepped over at once, with no walk: the common case of
// two plans whose stamps differ. `run` is how far they run alike from where
// the comparison stands; false when they part anywhere else.
bool TimeStampBlindComparison::stepOverPartingField(std::string_view other, std::size_t& at, std::size_t run,
                                                    bool atEnd) {
  const char* alike = other.data() + at;
  std::size_t digits = run;  // where the digits before the parting begin
  while (digits > 0 && isDigit(alike[digits - 1])) --digits;
  if (digits < 4 || std::memcmp(alike + digits - 4, "t = ", 4) != 0) return false;
  if (digits > 4 ? isWordChar(alike[digits - 5]) : wordBefore_) return false;
  const std::size_t inWhole = inWhole_ + digits, inOther = at + digits;
  if (inWhole == whole_.size() || inOther == other.size() || !isDigit(whole_[inWhole]) || !isDigit(other[inOther])) {
    return false;
  }
  const std::size_t otherEnd = digitsEnd(other, inOther);
  if (otherEnd == other.size() && !atEnd) return false;  // the field may go on in the next piece
  inWhole_ = digitsEnd(whole_, inWhole);
  at = otherEnd;
  wordBefore_ = true;
  return true;
}

// Moves where the comparison stands by `by` bytes in both texts, which are
// equal there.
void TimeStampBlindComparison::stand(std::string_view other, std::size_t& at, std::size_t by) {
  if (by == 0) return;
  inWhole_ += by;
  at += by;
  wordBefore_ = isWordChar(other[at - 1]);
}

// Walks both texts from where the comparison stands, stepping over time
// fields, until each has given the same byte that ends a stretch; false when
// they give different bytes or one ends first.
bool TimeStampBlindComparison::walkStretch(std::string_view other, std::size_t& at) {
  for (;;) {
    inWhole_ = timeStampEnd(whole_, inWhole_);
    if (const std::size_t end = timeStampEnd(other, at, wordBefore_); end != at) {
      at = end;
      wordBefore_ = true;
    }
    if (inWhole_ == whole_.size() || at == other.size()) return inWhole_ == whole_.size() && at == other.size();
    const char c = whole_[inWhole_];
    if (other[at] != c) return false;
    ++inWhole_;
    ++at;
    wordBefore_ = isWordChar(c);
    if (endsStretch(c)) return true;
  }
}

bool TimeStampBlindComparison::feed(std::string_view piece) {
  if (different_) return false;
  // What is left over from the last piece never holds a byte that ends a
  // stretch, so it is joined with this piece only up to the piece's first
  // such byte, and the rest of the piece is compared where it lies.
  if (!pending_.empty()) {
    const auto end = std::find_if(piece.begin(), piece.end(), endsStretch);
    const std::size_t joined = end == piece.end() ? piece.size() : static_cast<std::size_t>(end - piece.begin()) + 1;
    pending_.append(piece.substr(0, joined));
    piece.remove_prefix(joined);
    const auto [verdict, consumed] = compare(pending_, false);
    if ((different_ = verdict == Verdict::Different)) return false;
    pending_.erase(0, consumed);
    if (!pending_.empty()) {
      pending_.append(piece);
      return true;
    }
  }
  const auto [verdict, consumed] = compare(piece, false);
  if ((different_ = verdict == Verdict::Different)) return false;
  pending_.assign(piece.substr(consumed));
  return true;
}

bool TimeStampBlindComparison::equal() {
  if (different_) return false;
  const auto [verdict, consumed] = compare(pending_, true);
  different_ = verdict != Verdict::Equal;
  pending_.clear();
  return !different_;
}

}  // namespace vrn
