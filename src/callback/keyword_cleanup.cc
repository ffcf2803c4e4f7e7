#include "callback/keyword_cleanup.h"
#include "callback/message_envelope.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "callback/wechat_faces.h"
#include "text/code_page.h"

namespace qf {
namespace {

// The longest bracketed name, in UTF-16 units, with room to spare.
constexpr size_t kLongestName = 16;
constexpr std::string_view kIdeographicSpace = "\xA1\xA1";  // U+3000 in code page 936

bool DroppedCharacter(char16_t c) {
  return (c >= 0xD800 && c <= 0xDFFF) ||  // a surrogate: half of a character outside the BMP
         (c >= 0xE001 && c <= 0xE53E) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D || c == 0x20E3;
}

struct FaceTables {
  std::vector<std::u16string> codes;  // longest first
  std::unordered_set<std::u16string> names;
};

const FaceTables& Faces() {
  static const FaceTables tables = [] {
    FaceTables made;
    for (std::string_view code : WeChatFaceCodes()) {
      made.codes.push_back(DecodeCodePage(code, CodePage::kUtf8));
    }
    for (std::string_view name : WeChatFaceNames()) {
      made.names.insert(DecodeCodePage(name, CodePage::kUtf8));
    }
    return made;
  }();
  return tables;
}

// How many units a face at `at` takes, 0 when none starts there.
size_t FaceAt(std::u16string_view text, size_t at) {
  const FaceTables& faces = Faces();
  if (text[at] == u'/') {
    for (const std::u16string& code : faces.codes) {
      if (text.compare(at, code.size(), code) == 0) return code.size();
    }
  } else if (text[at] == u'[') {
    const size_t close = text.find(u']', at + 1);
    if (close != std::u16string_view::npos && close - at <= kLongestName &&
        faces.names.contains(std::u16string(text.substr(at + 1, close - at - 1)))) {
      return close - at + 1;
    }
  }
  return 0;
}

// Takes one space, ASCII or U+3000, off either end of `title`; false when there is none. A text
// ending in A1 A1 ends in U+3000: a lead byte never ends a text, so the last A1 is a trail byte
// and the one before it its lead.
bool TrimOneSpace(std::string_view& title) {
  for (const std::string_view space : {std::string_view(" "), kIdeographicSpace}) {
    if (title.starts_with(space)) {
      title.remove_prefix(space.size());
      return true;
    }
    if (title.ends_with(space)) {
      title.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

}  // namespace

Text SearchableContent(std::string_view utf8Document) {
  const std::string_view content = ContentField(utf8Document);
  return content.empty() ? Text() : SearchableText(DecodeCodePage(content));
}

Text SearchableText(std::u16string_view text) {
  std::u16string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (DroppedCharacter(text[i])) {
      ++i;
    } else if (const size_t face = FaceAt(text, i)) {
      i += face;
    } else {
      kept.push_back(text[i++]);
    }
  }
  return EncodeGbkLeavingOutMissing(kept);
}

Text TrimKeyword(std::string_view title, size_t maxChars) {
  while (TrimOneSpace(title)) {
  }
  if (maxChars == 0) return Text(title);
  size_t at = 0;
  for (size_t chars = 0; chars < maxChars && at < title.size(); ++chars) {
    at += IsLeadByte(title[at]) && at + 1 < title.size() ? 2 : 1;
  }
  return Text(title.substr(0, at));
}

}  // namespace qf
