// Conversions between code page 936, UTF-8 and UTF-16.
//
// Code page 936 goes through ICU's "windows-936-2000" table, which maps the private-use
// characters U+E000..U+E765 to the user-defined area (U+E231 <-> AF FC) and the euro sign to the
// single byte 80. A character the code page lacks becomes one "?"; a byte sequence that is not
// valid UTF-8 becomes U+FFFD (and so "?" in code page 936). Every result ends at its first zero
// character. All functions are pure and safe to call from any thread.
//
// A text the operator typed may hold characters the code page lacks (an emoji in the welcome
// text). Such a character is carried in GB18030's four-byte form (a lead byte, a digit, a lead
// byte, a digit), which no code page 936 text contains; decoding from code page 936 reads it back.
// Only EncodeGbkKeepingAll and FromUtf8KeepingAll write it: a follower's text goes everywhere
// else with "?" as before, so what outside services receive does not change.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace qf {

enum class CodePage {
  kGbk = 936,
  kUtf8 = 65001,
  kAnsi = kGbk,  // the program's "system" code page
};

// Decodes `bytes` in code page `cp` to UTF-16, up to the first zero character.
std::u16string DecodeCodePage(std::string_view bytes, CodePage cp = CodePage::kUtf8);

// Encodes UTF-16 into code page `cp`, up to the first zero character. Lone surrogates become
// "?" in code page 936 and U+FFFD in UTF-8.
std::string EncodeCodePage(std::u16string_view text, CodePage cp = CodePage::kAnsi);

// Encodes UTF-16 into code page 936, up to the first zero character, leaving out every
// character the code page lacks instead of writing "?" for it.
std::string EncodeGbkLeavingOutMissing(std::u16string_view text);

// Encodes UTF-16 into code page 936, up to the first zero character, writing every character the
// code page lacks in the four-byte form (a lone surrogate still becomes "?").
std::string EncodeGbkKeepingAll(std::u16string_view text);

// Text whose bytes are UTF-8, re-encoded in code page 936 with the four-byte form where needed.
Text FromUtf8KeepingAll(std::string_view utf8);

// Whether `text` holds a character in the four-byte form.
bool HasFourByteForm(std::string_view text);
// Whether a four-byte form starts at byte `at` of `text`.
bool FourByteFormAt(std::string_view text, size_t at);
// The character the four-byte form at the start of `form` holds.
char32_t CodePointOfFourByteForm(std::string_view form);
// `codePoint` in the four-byte form; "" when code page 936 has the character (or it is none).
std::string LackingCharacterForm(char32_t codePoint);

// UTF-8 bytes (an HTTP body) as Text; empty bytes give the empty text.
Text Utf8BytesToText(std::string_view utf8);

// Text whose bytes are UTF-8, re-encoded in code page 936.
Text FromUtf8(std::string_view utf8);

// Text re-encoded as UTF-8 bytes.
Text ToUtf8(std::string_view text);

}  // namespace qf
