#include "ui/graphics.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include <cmath>
#include <cstdlib>

namespace {

struct TColorName {
    TColor Color;
    const char* Name;
};

constexpr TColorName ColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
};

// The palette entry that stands for a system colour on this desktop.
QColor SystemColor(TColor color)
{
    const QPalette palette = QGuiApplication::instance() != nullptr ? QGuiApplication::palette() : QPalette();
    switch (static_cast<std::uint32_t>(color)) {
    case static_cast<std::uint32_t>(clWindow):
        return palette.color(QPalette::Active, QPalette::Base);
    case static_cast<std::uint32_t>(clWindowText):
    case static_cast<std::uint32_t>(clMenuText):
    case static_cast<std::uint32_t>(clCaptionText):
        return palette.color(QPalette::Active, QPalette::WindowText);
    case static_cast<std::uint32_t>(clBtnFace):
    case static_cast<std::uint32_t>(clMenu):
    case static_cast<std::uint32_t>(clScrollBar):
    case static_cast<std::uint32_t>(clActiveBorder):
    case static_cast<std::uint32_t>(clInactiveBorder):
        return palette.color(QPalette::Active, QPalette::Button);
    case static_cast<std::uint32_t>(clBtnText):
        return palette.color(QPalette::Active, QPalette::ButtonText);
    case static_cast<std::uint32_t>(clBtnShadow):
        return palette.color(QPalette::Active, QPalette::Dark);
    case static_cast<std::uint32_t>(clBtnHighlight):
        return palette.color(QPalette::Active, QPalette::Light);
    case static_cast<std::uint32_t>(cl3DDkShadow):
    case static_cast<std::uint32_t>(clWindowFrame):
        return palette.color(QPalette::Active, QPalette::Shadow);
    case static_cast<std::uint32_t>(cl3DLight):
        return palette.color(QPalette::Active, QPalette::Midlight);
    case static_cast<std::uint32_t>(clHighlight):
    case static_cast<std::uint32_t>(clActiveCaption):
        return palette.color(QPalette::Active, QPalette::Highlight);
    case static_cast<std::uint32_t>(clHighlightText):
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case static_cast<std::uint32_t>(clGrayText):
    case static_cast<std::uint32_t>(clInactiveCaptionText):
        return palette.color(QPalette::Disabled, QPalette::Text);
    case static_cast<std::uint32_t>(clInfoBk):
        return palette.color(QPalette::Active, QPalette::ToolTipBase);
    case static_cast<std::uint32_t>(clInfoText):
        return palette.color(QPalette::Active, QPalette::ToolTipText);
    case static_cast<std::uint32_t>(clInactiveCaption):
        return palette.color(QPalette::Inactive, QPalette::Highlight);
    default:
        return palette.color(QPalette::Active, QPalette::Window);
    }
}

}  // namespace

bool ColorToIdent(TColor color, std::string& name)
{
    for (const auto& entry : ColorNames)
        if (entry.Color == color) {
            name = entry.Name;
            return true;
        }
    return false;
}

bool IdentToColor(std::string_view name, TColor& color)
{
    for (const auto& entry : ColorNames)
        if (text::SameText(entry.Name, name)) {
            color = entry.Color;
            return true;
        }
    return false;
}

QColor ToQColor(TColor color)
{
    const auto value = static_cast<std::uint32_t>(color);
    if ((value & 0xFF000000u) == 0xFF000000u)
        return SystemColor(color);
    if (color == clNone || color == clDefault)
        return SystemColor(clWindow);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

std::uint32_t ColorToRGB(TColor color)
{
    const QColor c = ToQColor(color);
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}

// ---------------------------------------------------------------------------
// TFont

void TFont::DeclareRtti(TClassBuilder<TFont>& c)
{
    c.Published("Charset", &TFont::Charset, &TFont::SetCharset)
        .Published("Color", &TFont::Color, &TFont::SetColor)
        .Published("Height", &TFont::Height, &TFont::SetHeight)
        .Published("Name", &TFont::Name, &TFont::SetName)
        .Published("Size", &TFont::Size, &TFont::SetSize)
        .Published("Style", &TFont::Style, &TFont::SetStyle);
}

TFont::TFont() = default;

void TFont::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TFont::SetName(const std::string& Value)
{
    if (Value.empty() || Value == FName)
        return;
    FName = Value;
    Changed();
}

void TFont::SetHeight(std::int32_t Value)
{
    if (Value == FHeight)
        return;
    FHeight = Value;
    Changed();
}

std::int32_t TFont::Size() const noexcept
{
    // Points are 1/72 inch; heights are pixels at 96 dots per inch.
    return static_cast<std::int32_t>(std::lround(-static_cast<double>(FHeight) * 72.0 / 96.0));
}

void TFont::SetSize(std::int32_t Value)
{
    SetHeight(-static_cast<std::int32_t>(std::lround(static_cast<double>(Value) * 96.0 / 72.0)));
}

void TFont::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    Changed();
}

void TFont::SetCharset(std::uint8_t Value)
{
    if (Value == FCharset)
        return;
    FCharset = Value;
    Changed();
}

void TFont::SetStyle(TFontStyles Value)
{
    if (Value == FStyle)
        return;
    FStyle = Value;
    Changed();
}

void TFont::Assign(const TPersistent& Source)
{
    const auto* other = dynamic_cast<const TFont*>(&Source);
    if (other == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    if (*this == *other)
        return;
    FName = other->FName;
    FHeight = other->FHeight;
    FColor = other->FColor;
    FCharset = other->FCharset;
    FStyle = other->FStyle;
    Changed();
}

bool TFont::operator==(const TFont& other) const
{
    return FName == other.FName && FHeight == other.FHeight && FColor == other.FColor &&
           FCharset == other.FCharset && FStyle == other.FStyle;
}

QFont TFont::ToQFont(double scale) const
{
    QFont font(QString::fromStdString(FName));
    // A positive height counts the line's internal leading as well: about a fifth of it.
    const double characterHeight = FHeight < 0 ? -FHeight : FHeight * 0.8;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(characterHeight * scale))));
    font.setBold(FStyle.Contains(fsBold));
    font.setItalic(FStyle.Contains(fsItalic));
    font.setUnderline(FStyle.Contains(fsUnderline));
    font.setStrikeOut(FStyle.Contains(fsStrikeOut));
    return font;
}
