// The style sheet of the pages for today's screens: catalogue style 5 and
// vinedex's style 5 look alike because they share it.  Both template
// engines read "%%" as a percent sign and write the rest as it stands.
// Classes: .up (the link up, hidden when empty), h1 (hidden when empty),
// h2 a (a folder heading), .grid (a list laid out as a grid of cards that
// wraps to the window), .pic, .name, .facts and .taken (a card's picture,
// name, sizes and date), .raw (a card's link to its raw photo, hidden when
// empty), footer, and .viewer (catalogue style 5's picture
// viewer, its .about line the counter and the camera's facts); light and dark after the reader's colour scheme.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

inline constexpr char kPageStyleSheet[] =
    "<style>\n"
    "*, *::before, *::after { box-sizing: border-box; }\n"
    "html { -webkit-text-size-adjust: 100%%; text-size-adjust: 100%%; }\n"
    "body { margin: 0; padding: 0 12px 24px; font: 16px/1.4 system-ui, "
    "-apple-system, \"Segoe UI\", Roboto, sans-serif;\n"
    "       color: #222; background: #f3f2ee; overflow-wrap: anywhere; }\n"
    "a { color: #1a5fb4; }\n"
    ".up { display: inline-block; margin-top: 12px; padding: 6px 0; }\n"
    ".up[href=\"\"] { display: none; }\n"
    "h1 { font-size: 1.6em; font-weight: 400; margin: 12px 0; }\n"
    "h1:empty { display: none; }\n"
    "h2 { font-size: 1.15em; font-weight: 500; margin: 0; }\n"
    "h2 a { display: block; padding: 20px 0 8px; }\n"
    "h2 a:empty { display: none; }\n"
    "h2 a[href=\"\"] { color: inherit; text-decoration: none; pointer-events: none; }\n"
    ".grid { list-style: none; margin: 0; padding: 0; display: grid; gap: 12px;\n"
    "        grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); }\n"
    ".grid li { min-width: 0; padding: 8px; background: #fff; border-radius: 6px; "
    "text-align: center;\n"
    "           font-size: 13px; line-height: 1.3; box-shadow: 0 1px 3px rgba(0, 0, "
    "0, .18); }\n"
    ".pic { display: flex; align-items: center; justify-content: center; min-height: "
    "100px; }\n"
    ".pic img { display: block; max-width: 100%%; height: auto; border: 0; }\n"
    ".name { display: block; margin-top: 6px; font-weight: 600; }\n"
    ".facts, .taken { display: block; color: #666; }\n"
    ".taken:empty { display: none; }\n"
    ".raw { display: inline-block; margin-top: 4px; padding: 0 6px; border: 1px solid; "
    "border-radius: 4px;\n"
    "       font-size: 11px; font-weight: 600; text-decoration: none; }\n"
    ".raw[href=\"\"] { display: none; }\n"
    "footer { margin-top: 24px; color: #666; font-size: .9em; }\n"
    ".viewing, .viewing body { overflow: hidden; }\n"
    ".viewer { position: fixed; top: 0; right: 0; bottom: 0; left: 0; z-index: 10; "
    "display: flex;\n"
    "          flex-direction: column; align-items: center; justify-content: center; "
    "padding: 8px;\n"
    "          background: rgba(0, 0, 0, .92); }\n"
    ".viewer[hidden] { display: none; }\n"
    ".viewer img { flex: 0 1 auto; min-height: 0; max-width: 100%%; max-height: "
    "calc(100%% - 96px);\n"
    "              object-fit: contain; }\n"
    ".viewer .about { display: block; margin: 8px 0 0; color: #ddd; font-size: 14px; "
    "text-align: center; }\n"
    ".viewer p { display: flex; align-items: center; gap: 8px; max-width: 100%%; "
    "margin: 8px 0 0; }\n"
    ".viewer button { min-width: 44px; min-height: 40px; border: 0; border-radius: "
    "6px; font-size: 22px;\n"
    "                 color: #fff; background: #444; cursor: pointer; }\n"
    ".viewer a { min-width: 0; overflow: hidden; text-overflow: ellipsis; "
    "white-space: nowrap; color: #ddd; }\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  body { color: #ddd; background: #161616; }\n"
    "  a { color: #8fb8ff; }\n"
    "  .grid li { background: #262626; }\n"
    "  .facts, .taken, footer { color: #aaa; }\n"
    "}\n"
    "</style>\n";

// The texts joined into one zero-ended array at compile time, so that a
// page built from shared pieces is still one constant.
template <size_t... N>
constexpr auto JoinPageText(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  size_t at = 0;
  ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
  return out;
}
