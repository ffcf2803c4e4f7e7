/*
 * Trims the punctuation and spaces a recogniser leaves at the end, then the spaces at the start,
 * and returns a view into the same text.
 */
#include "callback/spoken_text.h"

#include <array>

namespace qf {
namespace {

// UTF-8 forms: whole characters are taken off, never a byte of one.
constexpr std::array<std::string_view, 11> kTrailing = {"。", "！", "？", "，", "　", "!",
                                                        "?",  ".",  ",",  " ",  "\t"};

}  // namespace

std::string_view SpokenText(std::string_view recognition) {
  // Passes repeat until one removes nothing, so "好。 " loses both the space and the full stop
  // whatever the list's order.
  for (bool trimmed = true; trimmed && !recognition.empty();) {
    trimmed = false;
    for (const std::string_view mark : kTrailing) {
      if (recognition.ends_with(mark)) {
        recognition.remove_suffix(mark.size());
        trimmed = true;
      }
    }
  }
  while (recognition.starts_with(' ')) recognition.remove_prefix(1);
  while (recognition.starts_with("　")) recognition.remove_prefix(std::string_view("　").size());
  return recognition;
}

}  // namespace qf
