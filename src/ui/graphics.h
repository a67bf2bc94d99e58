// Colours and fonts of the windows and controls.
//
// A TColor is either an RGB value 0x00BBGGRR or a system colour, 0xFF000000 plus the
// index of one of the desktop's colours (button face, window background, window text,
// ...). System colours are resolved when a control is drawn, from the palette of the
// desktop's style, so a window follows the desktop's colour scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/component.h"

class QColor;
class QFont;

constexpr TColor MakeColor(std::uint32_t value) { return static_cast<TColor>(static_cast<std::int32_t>(value)); }

constexpr TColor clBlack = MakeColor(0x000000);
constexpr TColor clMaroon = MakeColor(0x000080);
constexpr TColor clGreen = MakeColor(0x008000);
constexpr TColor clOlive = MakeColor(0x008080);
constexpr TColor clNavy = MakeColor(0x800000);
constexpr TColor clPurple = MakeColor(0x800080);
constexpr TColor clTeal = MakeColor(0x808000);
constexpr TColor clGray = MakeColor(0x808080);
constexpr TColor clSilver = MakeColor(0xC0C0C0);
constexpr TColor clRed = MakeColor(0x0000FF);
constexpr TColor clLime = MakeColor(0x00FF00);
constexpr TColor clYellow = MakeColor(0x00FFFF);
constexpr TColor clBlue = MakeColor(0xFF0000);
constexpr TColor clFuchsia = MakeColor(0xFF00FF);
constexpr TColor clAqua = MakeColor(0xFFFF00);
constexpr TColor clWhite = MakeColor(0xFFFFFF);

// System colours.
constexpr TColor clScrollBar = MakeColor(0xFF000000);
constexpr TColor clBackground = MakeColor(0xFF000001);
constexpr TColor clActiveCaption = MakeColor(0xFF000002);
constexpr TColor clInactiveCaption = MakeColor(0xFF000003);
constexpr TColor clMenu = MakeColor(0xFF000004);
constexpr TColor clWindow = MakeColor(0xFF000005);
constexpr TColor clWindowFrame = MakeColor(0xFF000006);
constexpr TColor clMenuText = MakeColor(0xFF000007);
constexpr TColor clWindowText = MakeColor(0xFF000008);
constexpr TColor clCaptionText = MakeColor(0xFF000009);
constexpr TColor clActiveBorder = MakeColor(0xFF00000A);
constexpr TColor clInactiveBorder = MakeColor(0xFF00000B);
constexpr TColor clAppWorkSpace = MakeColor(0xFF00000C);
constexpr TColor clHighlight = MakeColor(0xFF00000D);
constexpr TColor clHighlightText = MakeColor(0xFF00000E);
constexpr TColor clBtnFace = MakeColor(0xFF00000F);
constexpr TColor clBtnShadow = MakeColor(0xFF000010);
constexpr TColor clGrayText = MakeColor(0xFF000011);
constexpr TColor clBtnText = MakeColor(0xFF000012);
constexpr TColor clInactiveCaptionText = MakeColor(0xFF000013);
constexpr TColor clBtnHighlight = MakeColor(0xFF000014);
constexpr TColor cl3DDkShadow = MakeColor(0xFF000015);
constexpr TColor cl3DLight = MakeColor(0xFF000016);
constexpr TColor clInfoText = MakeColor(0xFF000017);
constexpr TColor clInfoBk = MakeColor(0xFF000018);
constexpr TColor clNone = MakeColor(0x1FFFFFFF);
constexpr TColor clDefault = MakeColor(0x20000000);

// The colour's name ("clBtnFace", "clWhite") for a named colour; false otherwise.
bool ColorToIdent(TColor color, std::string& name);
// The colour of a name, ASCII letter case ignored; false for a name that is none.
bool IdentToColor(std::string_view name, TColor& color);
// The RGB value 0x00BBGGRR of a colour, a system colour resolved through the desktop's
// palette.
std::uint32_t ColorToRGB(TColor color);
QColor ToQColor(TColor color);

// The character sets a font can ask for; only the default is used on this desktop.
constexpr std::uint8_t ANSI_CHARSET = 0;
constexpr std::uint8_t DEFAULT_CHARSET = 1;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
RTTI_ENUM(TFontStyle, "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut")
RTTI_SET(TFontStyles, TFontStyle)

// A font asked for by name. Height is in pixels at 96 dots per inch: negative for the
// height of the characters themselves (-11 is 8 points), positive for the height of a
// line. A name the desktop does not have gets the desktop's substitute.
class TFont : public TPersistent {
    RTTI_CLASS(TFont, TPersistent)
public:
    TFont();

    const std::string& Name() const noexcept { return FName; }
    void SetName(const std::string& Value);
    std::int32_t Height() const noexcept { return FHeight; }
    void SetHeight(std::int32_t Value);
    // The size in points: Height at 96 dots per inch, rounded.
    std::int32_t Size() const noexcept;
    void SetSize(std::int32_t Value);
    TColor Color() const noexcept { return FColor; }
    void SetColor(TColor Value);
    std::uint8_t Charset() const noexcept { return FCharset; }
    void SetCharset(std::uint8_t Value);
    TFontStyles Style() const noexcept { return FStyle; }
    void SetStyle(TFontStyles Value);

    // Takes every setting of another font; raises EConvertError for another class.
    void Assign(const TPersistent& Source) override;
    bool operator==(const TFont& other) const;

    // The Qt font for this one, its pixel size multiplied by scale.
    QFont ToQFont(double scale = 1.0) const;

    // Called after every change.
    TNotifyEvent OnChange;

private:
    void Changed();

    std::string FName = "Tahoma";
    std::int32_t FHeight = -11;
    TColor FColor = clWindowText;
    std::uint8_t FCharset = DEFAULT_CHARSET;
    TFontStyles FStyle;
};
