/*
 * Maps an app id to a constant SVG string for the store's cards. All but one entry are built by a
 * macro that wraps shape elements in the same stroked 22 by 22 outer tag, joining literals at
 * compile time. Lookup scans the table in order, and any id not in it gets the layers icon.
 */
#include "store/app_icons.h"

namespace lumo {
namespace {

// The body must be string literals: adjacent literals join at compile time, which a runtime string
// could not do inside a constexpr table.
#define LUMO_STROKED_SVG(body)                                                              \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"22\" viewBox=\"0 0 24 "  \
  "24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" " \
  "stroke-linejoin=\"round\">" body "</svg>"

// Both views point at string literals, so a returned svg stays valid for the whole program.
struct Icon {
  std::string_view id;
  std::string_view svg;
};

// Ids are compared exactly, case included; with a repeated id only its first entry would ever be
// returned.
constexpr Icon kIcons[] = {
    {"lumo-hub", LUMO_STROKED_SVG("<rect x=\"3\" y=\"3\" width=\"7\" height=\"7\"/>"
                                  "<rect x=\"14\" y=\"3\" width=\"7\" height=\"7\"/>"
                                  "<rect x=\"3\" y=\"14\" width=\"7\" height=\"7\"/>"
                                  "<rect x=\"14\" y=\"14\" width=\"7\" height=\"7\"/>")},
    // Filled: the play triangle is cut out of the screen by the even-odd rule.
    {"lumo-reel",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" "
     "fill=\"currentColor\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linejoin=\"round\">"
     "<path fill-rule=\"evenodd\" d=\"M5 4h14a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H5a3 3 0 0 "
     "1-3-3V7a3 3 0 0 1 3-3zm5 4.5v7l6-3.5z\"/></svg>"},
    {"lumo-wave", LUMO_STROKED_SVG("<path d=\"M9 18V5l12-2v13\"/>"
                                   "<circle cx=\"6\" cy=\"18\" r=\"3\"/>"
                                   "<circle cx=\"18\" cy=\"16\" r=\"3\"/>")},
    {"lumo-cine",
     LUMO_STROKED_SVG("<rect x=\"2\" y=\"2\" width=\"20\" height=\"20\" rx=\"2.18\" ry=\"2.18\"/>"
                      "<path d=\"M7 2v20M17 2v20M2 12h20M2 7h5M2 17h5M17 17h5M17 7h5\"/>")},
    {"lumo-page", LUMO_STROKED_SVG("<circle cx=\"12\" cy=\"12\" r=\"10\"/>"
                                   "<path d=\"M2 12h20\"/>"
                                   "<path d=\"M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 "
                                   "15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z\"/>")},
    {"lumo-mind", LUMO_STROKED_SVG("<path d=\"M12 2v4M12 18v4M4.93 4.93l2.83 2.83M16.24 "
                                   "16.24l2.83 2.83M2 12h4M18 12h4M4.93 19.07l2.83-2.83M16.24 "
                                   "7.76l2.83-2.83\"/>")},
    {"lumo-file", LUMO_STROKED_SVG("<path d=\"M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 "
                                   "2-2h5l2 3h9a2 2 0 0 1 2 2z\"/>")},
    {"lumo-tuner", LUMO_STROKED_SVG("<circle cx=\"12\" cy=\"12\" r=\"2\"/>"
                                    "<path d=\"M16.24 7.76a6 6 0 0 1 0 8.49M7.76 16.24a6 6 0 0 1 "
                                    "0-8.49M19.07 4.93a10 10 0 0 1 0 14.14M4.93 19.07a10 10 0 0 "
                                    "1 0-14.14\"/>")},
    {"lumo-arcade",
     LUMO_STROKED_SVG(
         "<rect x=\"2\" y=\"6\" width=\"20\" height=\"12\" rx=\"4\"/>"
         "<path d=\"M6 12h4M8 10v4\"/>"
         "<circle cx=\"15\" cy=\"13\" r=\"1\"/><circle cx=\"18\" cy=\"11\" r=\"1\"/>")},
    {"lumo-cast", LUMO_STROKED_SVG("<path d=\"M5 17H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h16a2 2 0 0 1 "
                                   "2 2v10a2 2 0 0 1-2 2h-1\"/>"
                                   "<polygon points=\"12 15 17 21 7 21 12 15\"/>")},
};

// The fallback for every id missing from kIcons, the empty id included.
constexpr std::string_view kLayersIcon = LUMO_STROKED_SVG(
    "<polygon points=\"12 2 2 7 12 12 22 7 12 2\"/>"
    "<polyline points=\"2 17 12 22 22 17\"/>"
    "<polyline points=\"2 12 12 17 22 12\"/>");

#undef LUMO_STROKED_SVG

}  // namespace

// Ten entries are checked in order, and the first whose id equals `id` wins.
std::string_view app_icon_svg(std::string_view id) {
  for (const Icon& icon : kIcons)
    if (icon.id == id) return icon.svg;
  return kLayersIcon;
}

}  // namespace lumo
