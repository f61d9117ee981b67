// Values taken from file and directory names, made safe for an HTML page.
#pragma once

#include <string>
#include <string_view>

// & < > " ' as character references; everything else unchanged.
std::string EscapeHtml(std::string_view text);

// For a value used as a link target: '%', '#' and '?' percent-encoded (so the
// link reaches the file), then escaped as EscapeHtml does.
std::string EscapeLinkTarget(std::string_view text);
