#pragma once
// Time fields in the plan: every match of "\bt = \d+". The service stamps
// each plan item with the time it was computed, so two downloads of the same
// plan differ only there, and the plan file is rewritten (and the player asked
// to reload) only when something else changed.

#include <cstddef>
#include <string>
#include <string_view>

namespace vrn {

// The text with every time field removed.
std::string withoutTimeStamps(std::string_view text);

// Whether the two texts are equal once their time fields are removed; copies
// nothing.
bool equalWithoutTimeStamps(std::string_view a, std::string_view b);

// How far two runs of `size` bytes go alike from the start: byte for byte
// the same, but for the digits of time fields that the two have in the same
// places, of the same length. `wordBefore` tells whether the byte before
// the runs belongs to a word. The comparison's inner step, worked out in two
// ways that give the same answers: the portable one, and one with 64-byte
// vector instructions for the processors that have them, which the
// comparison takes where it can.
std::size_t alikeRunLengthPortable(const char* a, const char* b, std::size_t size, bool wordBefore);
std::size_t alikeRunLengthWide(const char* a, const char* b, std::size_t size, bool wordBefore);
bool wideAlikeRunsAvailable();

// Compares a text held whole with another that arrives in pieces (a file
// read a block at a time), both without their time fields, so the second
// never has to be held whole. Keeps only the few bytes of a piece that a
// field may continue into the next.
class TimeStampBlindComparison {
 public:
  explicit TimeStampBlindComparison(std::string_view whole) : whole_(whole) {}

  // Takes the next piece of the other text; false once the two are known to
  // differ, after which further pieces are ignored.
  bool feed(std::string_view piece);
  // Whether the two are equal; called once, after the last piece.
  bool equal();

 private:
  enum class Verdict { Equal, Different, NeedMore };
  struct Step {
    Verdict verdict;
    std::size_t consumed;  // the bytes of the other text that need not be seen again
  };
  Step compare(std::string_view other, bool atEnd);
  void stand(std::string_view other, std::size_t& at, std::size_t by);
  bool walkStretch(std::string_view other, std::size_t& at);
  bool stepOverPartingField(std::string_view other, std::size_t& at, std::size_t run, bool atEnd);
  friend bool equalWithoutTimeStamps(std::string_view a, std::string_view b);

  std::string_view whole_;
  std::size_t inWhole_ = 0;  // where the comparison stands in the whole text
  // The other text from where the comparison stands, when the last piece
  // ended before the comparison could settle it.
  std::string pending_;
  // Whether the byte of the other text before where the comparison stands
  // belongs to a word, which decides whether a time field can begin there.
  bool wordBefore_ = false;
  // How many bytes after where it stands are already known to match, none of
  // them a byte that ends a stretch, so a piece is not compared twice.
  std::size_t matched_ = 0;
  bool different_ = false;
};

}  // namespace vrn
