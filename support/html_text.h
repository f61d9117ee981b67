// Values taken from file and directory names, made safe for an HTML page.
//
// A name is bytes, as the directory search returned them: any byte but '/'
// and zero, in no particular encoding.  Whatever a name holds, what these
// functions return is printable ASCII, so no name can change how a browser
// reads the rest of the page, and a link reaches the file byte for byte.
#pragma once

#include <string>
#include <string_view>

// & < > " ' as character references; everything else unchanged.  For text
// that is known to be ASCII; names go through EscapeNameText.
std::string EscapeHtml(std::string_view text);

// A name (or a path of names) as page text.  Printable ASCII is written as
// EscapeHtml writes it, so a plain ASCII name comes out unchanged.  Every
// other character of valid UTF-8 becomes a hexadecimal character reference
// ("\xC3\xA9" -> "&#xE9;").  Control characters (0x00-0x1F, 0x7F and the
// C1 range U+0080-U+009F, which browsers would read as Windows-1252 marks)
// become "&#xFFFD;", the replacement character: they have no visible form,
// and a line break or tab must not reach the page as one.  Bytes that are not
// valid UTF-8 become "&#xFFFD;" too, one for each maximal ill-formed
// sequence as a browser's UTF-8 decoder counts them: a truncated sequence
// is one, and each byte of an overlong or surrogate encoding is one.
std::string EscapeNameText(std::string_view text);

// A path used as a link target, when nothing tells its name apart from its
// directories: every '/' and '\' is taken for a separator and kept.  In the
// parts between them '%', '#', '?', ':' (which would make the link a
// scheme), control characters (bytes below 0x20 and 0x7F) and bytes above
// 127 are percent-encoded ("%3F", "%0A", "%C3%A9"), so
// that the browser asks for exactly these bytes; the result is then escaped
// as EscapeHtml does.
std::string EscapeLinkTarget(std::string_view path);

// The link target of the file `name` at the end of `path`, where `path` is
// directories joined by separators ('/' or '\') and then the name, whose own
// '/' or '\' bytes may have been turned into separators since.  The
// directories are encoded as above, separators kept; `name` is encoded from
// its own bytes, '\' (and '/') included ("a\b.jpg" -> "a%5Cb.jpg"), so the
// link names the file whichever separator the page uses.  When `path` does
// not end with `name` (byte for byte, but for '/' and '\', which stand for
// each other) after a separator or as the whole path, or `name` is empty,
// returns EscapeLinkTarget(path).
std::string EscapeLinkTarget(std::string_view path, std::string_view name);
