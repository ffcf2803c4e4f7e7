// How a text the operator typed (a welcome, a reply, a keyword's answer) is kept on one line of
// the settings file, and read back.
//
// Written: a line break as "\n" (CR LF and a lone CR are line breaks too), a backslash as "\\", a
// character code page 936 lacks (held in memory in its four-byte form, text/code_page.h) as
// "&#N;" with N its decimal code point; a zero ends the text. The reader trims blanks around a
// value and takes off a pair of quotes around it, so a blank at either end of the text is written
// "\s" (a space) or "\t" (a tab), and a quote at its start "\"": the text keeps them. The result
// holds no CR, LF or zero, so no text can add a line, a section or a key to the file. Every other
// byte is written as it is: a text all in code page 936 on one line, without a blank or a quote
// at its ends, is written byte for byte as before.
//
// Read: "\n" and "\\" are undone, "\s" and "\t" at either end and "\"" at the start, and "&#N;"
// becomes the character when the code page lacks it (the writer never writes any other, so
// "&#65;" typed by hand stays as it is). Any other backslash stays, so a value written by hand in
// the old form reads as before.
//
// Pure; any thread.
#pragma once

#include <string_view>

#include "text/text.h"

namespace qf {

Text EncodeProfileText(std::string_view text);
Text DecodeProfileText(std::string_view stored);

}  // namespace qf
