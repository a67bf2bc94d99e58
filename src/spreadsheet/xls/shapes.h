// The drawing objects of a BIFF8 sheet as DrawingML: pictures, plain shapes (lines,
// rectangles, ovals, arcs, the preset shapes), text boxes and shapes with text, and
// groups with the shapes and pictures they hold.
//
// A shape's kind comes from its OBJ record and its OfficeArt shape type, which maps
// to a preset geometry (an unknown type is drawn as a rectangle); its fill and line
// from its properties, its text from its TXO record with the runs in the workbook's
// fonts. A shape on the sheet keeps its anchor; a group becomes an <xdr:grpSp> whose
// children are placed in its own coordinate space by their child anchors.
//
// Left out, with the sheet still read: comments (drawing.h writes them), charts
// (charts.h), form controls (buttons, check boxes, lists...), a shape on the sheet
// without an anchor, a shape whose text box record is damaged, and groups nested
// deeper than max_group_depth with all they hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xls/drawing.h"
#include "spreadsheet/xls/pictures.h"

namespace sheet::xls {

// The preset geometry of an OfficeArt shape type; nullptr for a type without one.
const char* preset_geometry(std::uint16_t shape_type);

// The RGB value (0xRRGGBB) of an OfficeArt colour: direct, from the workbook's
// palette (through `palette`, as cell colours), or a system colour; nullopt for the
// colours that refer to another property of the shape.
std::optional<std::uint32_t> shape_colour(std::uint32_t value, const std::function<color(std::uint16_t)>& palette);

struct shape_context {
    font_lookup fonts;
    std::function<color(std::uint16_t)> palette;
    picture_media media;
};

// Adds the sheet's pictures, shapes and groups, in the drawing's order, to its
// drawing part's anchors.
void add_shapes(workbook& book, const worksheet& ws, const sheet_drawing& d, const std::vector<drawing_shape>& shapes,
                const shape_context& context, drawing_frames& frames);

}  // namespace sheet::xls
