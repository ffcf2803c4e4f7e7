#include "callback/reply_size.h"

#include <string>

#include "text/code_page.h"

namespace qf {
namespace {

size_t Utf8Bytes(std::string_view text) { return ToUtf8(text).size(); }

}  // namespace

Text CutToUtf8Bytes(std::string_view text, size_t maxBytes) {
  if (Utf8Bytes(text) <= maxBytes) return Text(text);
  const std::u16string units = DecodeCodePage(text, CodePage::kGbk);
  size_t bytes = 0;
  size_t kept = 0;
  while (kept < units.size()) {
    const char16_t unit = units[kept];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && kept + 1 < units.size();
    const size_t size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (bytes + size > maxBytes) break;
    bytes += size;
    kept += pair ? 2 : 1;
  }
  const std::u16string_view fits = std::u16string_view(units).substr(0, kept);
  // A text the operator typed keeps what the code page lacks; any other keeps its "?".
  return HasFourByteForm(text) ? EncodeGbkKeepingAll(fits) : EncodeCodePage(fits, CodePage::kGbk);
}

Text FitListReply(std::string_view heading, std::string_view list, size_t maxBytes) {
  const size_t headingBytes = Utf8Bytes(heading);
  if (headingBytes > maxBytes) return CutToUtf8Bytes(heading, maxBytes);
  if (headingBytes + Utf8Bytes(list) <= maxBytes) return Text(heading) + Text(list);
  // Every second line end closes an entry; the longest run of whole entries that fits is kept.
  const bool endsWithLineEnd = list.ends_with("\r\n");
  std::string_view fits;
  size_t lineEnds = 0;
  for (size_t at = list.find("\r\n"); at != std::string_view::npos;
       at = list.find("\r\n", at + 2)) {
    if (++lineEnds % 2 != 0) continue;
    const std::string_view entries = list.substr(0, endsWithLineEnd ? at + 2 : at);
    if (headingBytes + Utf8Bytes(entries) > maxBytes) break;
    fits = entries;
  }
  return Text(heading) + Text(fits);
}

}  // namespace qf
