#pragma once
// Files compiled into the program (see vrn_embed_file in cmake/platform.cmake).

#include <span>

namespace vrn::assets {

// The program icon: five 32-bit images of 16, 24, 32, 48 and 64 pixels.
std::span<const unsigned char> vrn_icon_ico();

// The panel page, one self-contained HTML document, and its 44 by 44 logo.
std::span<const unsigned char> panel_html();
std::span<const unsigned char> logo_png();

}  // namespace vrn::assets
