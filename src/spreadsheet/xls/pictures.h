// Pictures of a BIFF8 workbook: the picture store of the workbook's drawing group
// and the picture shapes of each sheet's drawing.
//
// The globals' MSODRAWINGGROUP records hold one OfficeArt drawing group whose picture
// store lists every picture of the workbook (an FBSE record each, the picture's
// bytes inside it); a picture shape of a sheet names its entry by number. PNG and
// JPEG pictures, and TIFF, are carried as they are; metafiles are inflated (the store
// keeps them compressed), a WMF given back the placeable header and a PICT the
// 512-byte header that files of their own start with; a device-independent bitmap
// (uncompressed or run-length coded) is turned into a PNG. The sheet's drawing (shapes.h) places each picture, on the sheet or
// in a group.
//
// A store entry that claims more bytes than the store holds ends the store: that
// picture and the ones after it are left out, as is a shape whose picture is
// missing or in a format not carried.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model.h"
#include "spreadsheet/xls/drawing.h"

namespace sheet::xls {

struct stored_picture {
    std::string extension;     // "png", "jpeg", "emf", "wmf", "pict", "tiff"
    std::string content_type;  // "image/png"...
    std::string data;          // the picture's bytes, as a file of that format holds them
};

// The picture store of the joined MSODRAWINGGROUP data: entry i (from 1) at [i - 1],
// nullopt where the entry is empty, damaged or in a format not carried.
std::vector<std::optional<stored_picture>> read_picture_store(std::span<const std::byte> group);

// A PNG file of a device-independent bitmap (BITMAPINFOHEADER and pixels, 1, 4, 8,
// 24 or 32 bits a pixel, uncompressed, or 8 and 4 bits run-length coded); nullopt
// for any other bitmap.
std::optional<std::string> bitmap_to_png(std::span<const std::byte> dib);

// The picture store and the media part made for each of its entries (shared by the
// sheets: a picture used twice is stored once).
struct picture_media {
    const std::vector<std::optional<stored_picture>>& store;
    std::vector<std::string>& parts;
};

// The <xdr:pic> element of a picture shape, placed by `transform` (an <a:xfrm>
// element), with its media part and the drawing's relationship to it; empty when
// its picture is missing from the store or in a format not carried.
std::string picture_element(workbook& book, const drawing_shape& s, picture_media media, drawing_frames& frames,
                            std::string_view transform);

}  // namespace sheet::xls
