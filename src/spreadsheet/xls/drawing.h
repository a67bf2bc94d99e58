// The drawing layer of a BIFF8 sheet: its OfficeArt shapes with the OBJ, TXO and
// NOTE records that belong to them, and the cell comments made from them.
//
// A sheet's shapes are one OfficeArt drawing container cut into pieces: each
// MSODRAWING record holds the next piece, and between the pieces stand the records
// that describe the shape just given: an OBJ record after a shape's client data, a
// TXO record (its text in the CONTINUE records after it) after a shape's client text
// box. The sheet ends with one NOTE record per comment, naming the object of its
// text box by id. The reader collects all of these while it reads the sheet
// (sheet_drawing) and turns them into package parts once the sheet is read.
//
// Nothing here refuses the workbook: a record too short for its fields, a shape
// whose records run past the drawing's end, a note whose object is missing: the
// element is left out, and the sheet is still read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xls/record_reader.h"

namespace sheet::xls {

// Where a shape sits: its top-left and bottom-right corners as a cell and an offset
// (dx in 1/1024 of the cell's width, dy in 1/256 of its height), all counted from 0.
struct shape_anchor {
    std::uint16_t flags = 0;  // 0 moves and sizes with its cells, 2 moves only, 3 neither
    std::uint16_t col1 = 0, dx1 = 0, row1 = 0, dy1 = 0;
    std::uint16_t col2 = 0, dx2 = 0, row2 = 0, dy2 = 0;
};

// One OfficeArt shape of the sheet's drawing.
struct drawing_shape {
    std::uint32_t shape_id = 0;        // spid of its FSP record
    std::uint16_t shape_type = 0;      // the FSP record's instance: 75 a picture frame, 202 a text box...
    std::uint32_t blip = 0;            // picture store entry (from 1) of a picture, 0 none
    std::string name;                  // the shape's name, empty when not given
    std::string description;           // its alternative text
    std::optional<shape_anchor> anchor;
    std::int32_t object = -1;          // index into sheet_drawing::objects, -1 none
    std::int32_t text = -1;            // index into sheet_drawing::texts, -1 none

    // Groups: a group container's first shape stands for the group (its FSPGR record
    // gives the coordinate space of the children, which place themselves in it with
    // a child anchor); the drawing's outermost group is the sheet itself.
    std::uint32_t flags = 0;           // the FSP record's flags (see shape_flag)
    std::int32_t parent = -1;          // index of the group shape holding it, -1 on the sheet
    std::uint32_t depth = 0;           // groups it lies in, the sheet's not counted
    struct rect {
        std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    };
    std::optional<rect> child_anchor;  // where a group's child sits in the group's space
    std::optional<rect> group_space;   // a group's coordinate space for its children

    // How it is drawn, from its properties; unset where the file keeps the default.
    std::optional<std::uint32_t> fill_colour, line_colour;  // OfficeArt colour values
    std::optional<bool> filled, lined;
    std::optional<std::uint32_t> line_width;                // EMU
    std::uint32_t line_dashing = 0;                         // 0 solid
    std::uint32_t arrow_start = 0, arrow_end = 0;           // 0 none, 1 triangle...
    std::int32_t rotation = 0;                              // degrees in 16.16 fixed point
    std::optional<std::array<std::int32_t, 4>> text_margins; // left, top, right, bottom in EMU
    bool hidden = false;
    bool damaged = false;  // its property table claims more bytes than it holds (what came before is kept)
};

// Flags of the FSP record.
enum shape_flag : std::uint32_t {
    shape_group = 0x0001,
    shape_child = 0x0002,
    shape_patriarch = 0x0004,
    shape_deleted = 0x0008,
    shape_flip_h = 0x0040,
    shape_flip_v = 0x0080,
};

// Groups nested deeper than this are left out with what they hold.
inline constexpr std::uint32_t max_group_depth = 32;

// The records of one sheet's drawing layer, in the order the sheet gives them.
struct sheet_drawing {
    struct object {
        std::uint16_t type = 0;  // ot of the ftCmo sub-record (0x19 a comment)
        std::uint16_t id = 0;    // object id, which NOTE records name
    };
    struct text_box {
        std::uint8_t horizontal = 1;  // 1 left, 2 centred, 3 right, 4 justified, 7 distributed
        std::uint8_t vertical = 1;    // 1 top, 2 middle, 3 bottom, 4 justified, 7 distributed
        std::uint16_t rotation = 0;   // 0 none, 1 stacked, 2 turned left, 3 turned right
        bool damaged = false;         // shorter than its counts say: its text is lost
        std::string text;
        // Formatting runs: the character where a run starts and its FONT record index.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
    };
    struct note {
        std::uint16_t row = 0, column = 0;  // counted from 0
        bool shown = false;
        std::uint16_t object_id = 0;
        std::string author;
    };
    std::vector<std::byte> art;      // the MSODRAWING records' data joined
    std::vector<object> objects;     // OBJ records
    std::vector<text_box> texts;     // TXO records
    std::vector<note> notes;         // NOTE records

    bool empty() const { return art.empty() && notes.empty(); }
};

// Record handlers; each reads the current record of `rec`.
void read_msodrawing(record_reader& rec, sheet_drawing& d);
void read_obj(record_reader& rec, sheet_drawing& d);
void read_txo(record_reader& rec, sheet_drawing& d);
void read_note(record_reader& rec, sheet_drawing& d);

// The shapes of the joined drawing, each with the OBJ and TXO records that follow
// its client data and text box, and the group that holds it. Stops at the first
// record that runs past the end; a container that claims more than the one around
// it ends with it.
std::vector<drawing_shape> walk_shapes(const sheet_drawing& d);

// Cell sizes in pixels, as a spreadsheet program shows them at 100% (numbers from 1).
double column_pixels(const worksheet& ws, std::int32_t column);
double row_pixels(const worksheet& ws, std::int32_t row);
// A relationship id that the sheet's relationships do not use yet.
std::string unused_relationship_id(const worksheet& ws);
// stem + n + ext, with n counted up from `n` until no part has the name.
std::string unused_part_name(const workbook& book, const std::string& stem, std::size_t n, const std::string& ext);

// The anchors of a sheet's drawing part, which pictures and charts add to, and the
// drawing's relationships they use (ids "rId1", "rId2"... in order).
struct drawing_frames {
    std::string anchors;                    // <xdr:twoCellAnchor> elements
    std::vector<relationship> rels;         // targets are part names
    std::size_t count = 0;                  // elements so far: their ids and default names count from it
};

// The opening of a two-cell anchor with its corners in EMU, as far as its shape.
std::string anchor_opening(const worksheet& ws, shape_anchor a);
// The same from corners given as cells (from 0) and offsets in EMU, and the
// anchor's flags.
struct anchor_corner {
    std::int64_t col = 0, col_offset = 0, row = 0, row_offset = 0;
};
std::string anchor_opening(std::uint16_t flags, anchor_corner from, anchor_corner to);

// Writes the drawing part of `frames` with its relationships, the sheet's
// relationship to it and its <drawing> element; nothing when there are no anchors.
void add_drawing_part(workbook& book, worksheet& ws, std::size_t sheet_number, const drawing_frames& frames);

// The font of a FONT record index, or nullptr.
using font_lookup = std::function<const font*(std::uint16_t)>;

// A text box's text with its formatting runs, as the model keeps rich text.
rich_string box_text(const sheet_drawing::text_box& box, const font_lookup& fonts);

// Adds the sheet's comments to the workbook as a comments part and its legacy drawing
// (a VML part), with the sheet's relationships to both and its <legacyDrawing>
// element. `sheet_number` (from 1) names the parts; the shapes take their ids from
// blocks of 1024 starting at `next_block`, which is moved past the blocks they use.
void add_comments(workbook& book, worksheet& ws, std::size_t sheet_number, const sheet_drawing& d,
                  const std::vector<drawing_shape>& shapes, const font_lookup& fonts, std::uint32_t& next_block);

}  // namespace sheet::xls
