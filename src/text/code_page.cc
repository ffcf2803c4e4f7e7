/*
 * Converts between code page 936, UTF-8 and UTF-16 through ICU converters that each thread opens
 * once and resets before every use. Decoding code page 936 splits the bytes at each GB18030
 * four-byte form: plain runs go through the windows-936-2000 converter and each four-byte form
 * through a GB18030 converter, so a character carried in that form comes back. Encoding picks one
 * of three windows-936-2000 converters that differ only in their from-Unicode callback: write "?",
 * skip the character, or write its four-byte form. Every public entry cuts its input at the first
 * zero character, and the UTF-8 to code page 936 helpers pass through UTF-16.
 */
#include "text/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace qf {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// When there is no zero, find gives npos and substr keeps the whole view.
std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

std::u16string_view UpToZero(std::u16string_view s) { return s.substr(0, s.find(u'\0')); }

// ICU's stock substitution silently drops default-ignorable characters (U+FEFF, U+200B, ...);
// every code point the table cannot hold must leave exactly one "?" behind instead.
void WriteQuestionMark(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                       UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *error = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, "?", 1, 0, error);
}

// Lets a unique_ptr close the ICU converter when the owning thread ends.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

UConverter* Gb18030Converter() {
  // Opened on the first call in each thread; a failed open leaves a null pointer, which every
  // caller checks, and the open is not tried again in that thread.
  thread_local ConverterPtr converter = [] {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr opened(ucnv_open("gb18030", &error));
    return U_FAILURE(error) ? nullptr : std::move(opened);
  }();
  // Reset drops any partial state an earlier conversion left, so each call starts clean.
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// `codePoint` as UTF-16; empty when it is not a character.
std::u16string UnitsOf(UChar32 codePoint) {
  UChar units[2];
  int32_t length = 0;
  UBool failed = false;
  // U16_APPEND writes one unit below U+10000 and a pair above it, and fails past U+10FFFF; a
  // surrogate is written as one unit without failing, so it is refused separately.
  U16_APPEND(units, length, 2, codePoint, failed);
  if (failed || U_IS_SURROGATE(codePoint)) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
}

// The four-byte form of `codePoint`; "" when GB18030 gives it none (it is in the two-byte area, or
// not a character).
std::string FourByteFormOf(UChar32 codePoint) {
  // This is a GB18030 converter, a separate object from the windows-936-2000 one whose callback
  // calls this function, so the conversion in progress keeps its state.
  UConverter* converter = Gb18030Converter();
  const std::u16string units = UnitsOf(codePoint);
  if (converter == nullptr || units.empty()) return std::string();
  char out[8];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t size =
      ucnv_fromUChars(converter, out, sizeof out, reinterpret_cast<const UChar*>(units.data()),
                      static_cast<int32_t>(units.size()), &error);
  // A character in the two-byte area comes out as 2 bytes and is refused; the shape check keeps
  // only output that FourByteFormAt, and so DecodeGbk, will read back.
  if (U_FAILURE(error) || size != 4 || !FourByteFormAt(std::string_view(out, 4), 0)) {
    return std::string();
  }
  return std::string(out, 4);
}

// Writes a character the table lacks in GB18030's four-byte form; "?" when it has none (a lone
// surrogate).
void WriteFourByteForm(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                       UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const std::string form = FourByteFormOf(codePoint);
  // Empty means a lone surrogate or no usable four-byte form; it still leaves exactly one "?".
  if (form.empty()) {
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, error);
  } else {
    ucnv_cbFromUWriteBytes(args, form.data(), 4, 0, error);
  }
}

// `missing` is what a character the table lacks becomes.
ConverterPtr OpenGbkConverter(UConverterFromUCallback missing) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open("windows-936-2000", &error));
  if (U_FAILURE(error)) return nullptr;
  // Best-fit mappings, as the system converter uses, for characters that only map one way.
  ucnv_setFallback(converter.get(), true);
  ucnv_setFromUCallBack(converter.get(), missing, nullptr, nullptr, nullptr, &error);
  // Bytes the table cannot read are substituted rather than ending the decode.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &error);
  return converter;
}

// Opening a converter costs far more than a conversion; each thread keeps its own.
UConverter* GbkConverter() {
  // Each callback is fixed on its converter, so the three encoding modes need three converters per
  // thread.
  thread_local ConverterPtr converter = OpenGbkConverter(WriteQuestionMark);
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}
UConverter* GbkConverterLeavingOut() {
  thread_local ConverterPtr converter = OpenGbkConverter(UCNV_FROM_U_CALLBACK_SKIP);
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}
UConverter* GbkConverterKeepingAll() {
  thread_local ConverterPtr converter = OpenGbkConverter(WriteFourByteForm);
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  // Invalid UTF-8 becomes U+FFFD instead of failing; any ICU failure gives the empty string.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, bytes.data(), static_cast<int32_t>(bytes.size()),
                       kReplacementCharacter, nullptr, &error);
  if (U_FAILURE(error)) return std::u16string();
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string EncodeUtf8(std::u16string_view text) {
  // Three bytes per unit is enough: a unit below U+10000 needs at most three, and a surrogate
  // pair, two units, needs four.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     kReplacementCharacter, nullptr, &error);
  if (U_FAILURE(error)) return std::string();
  out.resize(static_cast<size_t>(length));
  return out;
}

std::u16string DecodeWith(UConverter* converter, std::string_view bytes) {
  // Empty input returns early, before the converter is touched.
  if (converter == nullptr || bytes.empty()) return std::u16string();
  std::u16string out(bytes.size(), u'\0');  // one unit per byte at most
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                                       static_cast<int32_t>(out.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) return std::u16string();
  out.resize(static_cast<size_t>(length));
  return out;
}

// Code page 936, reading each four-byte form through GB18030.
std::u16string DecodeGbk(std::string_view bytes) {
  // Without any four-byte form the whole text is one conversion.
  if (!HasFourByteForm(bytes)) return DecodeWith(GbkConverter(), bytes);
  std::u16string out;
  size_t runStart = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    if (!FourByteFormAt(bytes, at)) {
      // Stepping by whole characters means only character starts are tested, so a digit trail byte
      // of a two-byte character never begins a four-byte form.
      at += IsLeadByte(bytes[at]) ? 2 : 1;
      continue;
    }
    // For 41 81 30 81 30 42: the run 41 is decoded as code page 936, then 81 30 81 30 through
    // GB18030, and 42 after the loop.
    out += DecodeWith(GbkConverter(), bytes.substr(runStart, at - runStart));
    out += DecodeWith(Gb18030Converter(), bytes.substr(at, 4));
    at += 4;
    runStart = at;
  }
  // The run after the last four-byte form, or the whole text when the loop ends without one.
  if (runStart < bytes.size()) out += DecodeWith(GbkConverter(), bytes.substr(runStart));
  return out;
}

std::string EncodeGbk(std::u16string_view text, UConverter* converter) {
  if (converter == nullptr || text.empty()) return std::string();
  std::string out(text.size() * 4, '\0');  // two bytes per unit, or four per pair, at most
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return std::string();
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

std::u16string DecodeCodePage(std::string_view bytes, CodePage cp) {
  // Any code page other than kUtf8 is read as 936; kAnsi is kGbk.
  bytes = UpToZero(bytes);
  return cp == CodePage::kUtf8 ? DecodeUtf8(bytes) : DecodeGbk(bytes);
}

std::string EncodeCodePage(std::u16string_view text, CodePage cp) {
  text = UpToZero(text);
  // Code page 936 output here uses the "?" converter.
  return cp == CodePage::kUtf8 ? EncodeUtf8(text) : EncodeGbk(text, GbkConverter());
}

std::string EncodeGbkLeavingOutMissing(std::u16string_view text) {
  return EncodeGbk(UpToZero(text), GbkConverterLeavingOut());
}

std::string EncodeGbkKeepingAll(std::u16string_view text) {
  return EncodeGbk(UpToZero(text), GbkConverterKeepingAll());
}

// Invalid UTF-8 becomes U+FFFD on the way to UTF-16, and so "?" in the result.
Text FromUtf8KeepingAll(std::string_view utf8) {
  return EncodeGbkKeepingAll(DecodeCodePage(utf8, CodePage::kUtf8));
}

bool HasFourByteForm(std::string_view text) {
  // The same character-by-character walk as DecodeGbk, so both agree on where forms start.
  for (size_t at = 0; at < text.size(); at += IsLeadByte(text[at]) ? 2 : 1) {
    if (FourByteFormAt(text, at)) return true;
  }
  return false;
}

bool FourByteFormAt(std::string_view text, size_t at) {
  // at + 3 < size ensures all four bytes exist: with 4 bytes, at 0 passes and at 1 does not.
  return at + 3 < text.size() && IsLeadByte(text[at]) && IsDigitByte(text[at + 1]) &&
         IsLeadByte(text[at + 2]) && IsDigitByte(text[at + 3]);
}

char32_t CodePointOfFourByteForm(std::string_view form) {
  // Only the first four bytes are decoded; 0 when that gives nothing.
  const std::u16string units = DecodeWith(Gb18030Converter(), form.substr(0, 4));
  if (units.empty()) return 0;
  UChar32 codePoint = 0;
  // Joins a surrogate pair back into one code point.
  U16_GET(units.data(), 0, 0, static_cast<int32_t>(units.size()), codePoint);
  return static_cast<char32_t>(codePoint);
}

std::string LackingCharacterForm(char32_t codePoint) {
  // Kept only when the result is exactly one four-byte form; a character code page 936 holds comes
  // out as one or two bytes and gives "".
  std::string form = EncodeGbkKeepingAll(UnitsOf(static_cast<UChar32>(codePoint)));
  return form.size() == 4 && FourByteFormAt(form, 0) ? form : std::string();
}

Text Utf8BytesToText(std::string_view utf8) { return FromUtf8(utf8); }

Text FromUtf8(std::string_view utf8) {
  // Both directions pass through UTF-16.
  return EncodeCodePage(DecodeCodePage(utf8, CodePage::kUtf8), CodePage::kGbk);
}

Text ToUtf8(std::string_view text) {
  return EncodeCodePage(DecodeCodePage(text, CodePage::kGbk), CodePage::kUtf8);
}

}  // namespace qf
