// The application's icon: a fern frond on a rounded square in the theme's
// green, drawn for any size. The desktop shows it beside the program's name
// and on its windows.
#pragma once

#include <string_view>

namespace ferngrove_lib {

inline constexpr std::string_view kAppIconSvg = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">
<rect x="4" y="4" width="120" height="120" rx="28" fill="#2f5d44"/>
<path d="M64 108 C62 80 60 52 66 22" stroke="#e8f2ea" stroke-width="5" fill="none" stroke-linecap="round"/>
<g fill="#e8f2ea">
<path d="M63 96 C50 94 38 88 30 80 C44 80 55 84 63 90 Z"/>
<path d="M63 96 C76 94 88 88 96 80 C82 80 71 84 63 90 Z"/>
<path d="M62 78 C50 76 40 70 34 62 C46 62 55 66 62 72 Z"/>
<path d="M62 78 C74 76 84 70 90 62 C78 62 69 66 62 72 Z"/>
<path d="M62 60 C52 58 45 52 40 45 C50 45 57 49 62 54 Z"/>
<path d="M63 60 C73 58 80 52 85 45 C75 45 68 49 63 54 Z"/>
<path d="M64 42 C57 40 52 35 49 30 C56 30 61 33 64 37 Z"/>
<path d="M65 42 C72 40 77 35 80 30 C73 30 68 33 65 37 Z"/>
</g>
</svg>
)SVG";

}  // namespace ferngrove_lib
