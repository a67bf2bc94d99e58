#include "ui/controls.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>

#include "ui/widgets_p.h"

namespace {

void NoteControl(QWidget* widget, TControl* control)
{
    widget->setProperty(ControlProperty, QVariant::fromValue(static_cast<void*>(control)));
}

}  // namespace

TControl* TWidgetEvents::ControlOf(const QWidget* Widget)
{
    for (const QWidget* w = Widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(ControlProperty);
        if (v.isValid())
            return static_cast<TControl*>(v.value<void*>());
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// TAlignLock

namespace {
int AlignLocks = 0;  // the user-interface thread is the only one
}

TAlignLock::TAlignLock()
{
    ++AlignLocks;
}

TAlignLock::~TAlignLock()
{
    --AlignLocks;
}

bool TAlignLock::Locked() noexcept
{
    return AlignLocks > 0;
}

// ---------------------------------------------------------------------------
// TControl

void TControl::DeclareRtti(TClassBuilder<TControl>& c)
{
    c.Published("Left", &TControl::Left, &TControl::SetLeft)
        .Published("Top", &TControl::Top, &TControl::SetTop)
        .Published("Width", &TControl::Width, &TControl::SetWidth)
        .Published("Height", &TControl::Height, &TControl::SetHeight)
        .Published("Align", &TControl::Align, &TControl::SetAlign)
        .Published("Anchors", &TControl::Anchors, &TControl::SetAnchors)
        .Published("Visible", &TControl::Visible, &TControl::SetVisible)
        .Published("Enabled", &TControl::Enabled, &TControl::SetEnabled)
        .Published("Color", &TControl::Color, &TControl::SetColor)
        .Published("ParentColor", &TControl::ParentColor, &TControl::SetParentColor)
        .Published("Font", &TControl::Font, &TControl::SetFont)
        .Published("ParentFont", &TControl::ParentFont, &TControl::SetParentFont)
        // Declared by name: the class description of TWinControl needs TControl's first.
        .Declared(TMemberVisibility::mvPublic, "Parent", TRttiType::Make("TWinControl", tkClass), &TControl::Parent,
                  &TControl::SetParent);
}

TControl::TControl(TComponent* AOwner) : TControl(AOwner, new QWidget) {}

TControl::TControl(TComponent* AOwner, QWidget* AWidget)
    : TComponent(AOwner), FWidget(AWidget), FFont(std::make_unique<TFont>())
{
    NoteControl(FWidget, this);
    // Qt destroys a child widget with its parent's; the control then draws nothing.
    QObject::connect(FWidget, &QObject::destroyed, [this] { FWidget = nullptr; });
    FFont->OnChange = [this](TObject*) { FontChanged(); };
    FWidth = FWidget->width();
    FHeight = FWidget->height();
}

TControl::~TControl()
{
    SetParent(nullptr);
    if (FWidget != nullptr) {
        QWidget* widget = FWidget;
        QObject::disconnect(widget, &QObject::destroyed, nullptr, nullptr);
        FWidget = nullptr;
        widget->setProperty(ControlProperty, QVariant());
        delete widget;
    }
}

TWinControl* TControl::TopParent() const
{
    const TControl* c = this;
    while (c->FParent != nullptr)
        c = c->FParent;
    return const_cast<TWinControl*>(dynamic_cast<const TWinControl*>(c));
}

void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth, std::int32_t AHeight)
{
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    const bool sizeChanged = AWidth != FWidth || AHeight != FHeight;
    const bool changed = sizeChanged || ALeft != FLeft || ATop != FTop;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (changed)
        ApplyBounds();
    if (!FAligning)
        UpdateAnchorRules();
    BoundsChanged(sizeChanged);
    // An aligned control keeps of its new bounds only what the alignment leaves it.
    if (FParent != nullptr && FAlign != alNone && !FAligning)
        FParent->AlignControls();
}

void TControl::BoundsChanged(bool sizeChanged)
{
    if (!sizeChanged)
        return;
    if (auto* container = dynamic_cast<TWinControl*>(this))
        container->AlignControls();
}

void TControl::ApplyBounds()
{
    if (FWidget != nullptr)
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::TakeBoundsFromWidget(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth, std::int32_t AHeight)
{
    const bool sizeChanged = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    BoundsChanged(sizeChanged);
}

void TControl::UpdateAnchorRules()
{
    FAnchorRules.Left = FLeft;
    FAnchorRules.Top = FTop;
    FAnchorRules.Width = FWidth;
    FAnchorRules.Height = FHeight;
    if (FParent != nullptr) {
        FAnchorRules.OriginalParentWidth = FParent->ClientWidth();
        FAnchorRules.OriginalParentHeight = FParent->ClientHeight();
    } else {
        FAnchorRules.OriginalParentWidth = -1;
        FAnchorRules.OriginalParentHeight = -1;
    }
}

void TControl::SetAlign(TAlign Value)
{
    if (Value == FAlign)
        return;
    FAlign = Value;
    if (FParent != nullptr)
        FParent->AlignControls();
}

void TControl::SetAnchors(TAnchors Value)
{
    FAnchors = Value;
    UpdateAnchorRules();
}

void TControl::SetVisible(bool Value)
{
    FVisible = Value;
    if (FWidget != nullptr && FParent != nullptr)
        FWidget->setVisible(Value);
    if (FParent != nullptr && FAlign != alNone)
        FParent->AlignControls();
}

bool TControl::Showing() const
{
    return FWidget != nullptr && FWidget->isVisible();
}

void TControl::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (FWidget != nullptr)
        FWidget->setEnabled(Value);
}

void TControl::SetColor(TColor Value)
{
    FColor = Value;
    FParentColor = false;
    ApplyColor();
    if (auto* container = dynamic_cast<TWinControl*>(this))
        for (TControl* child : container->FControls)
            if (child->FParentColor)
                child->TakeParentColor();
}

void TControl::SetParentColor(bool Value)
{
    FParentColor = Value;
    if (Value)
        TakeParentColor();
}

void TControl::TakeParentColor()
{
    if (FParent == nullptr)
        return;
    FColor = FParent->FColor;
    ApplyColor();
    if (auto* container = dynamic_cast<TWinControl*>(this))
        for (TControl* child : container->FControls)
            if (child->FParentColor)
                child->TakeParentColor();
}

void TControl::SetFont(TFont* Value)
{
    if (Value != nullptr && Value != FFont.get())
        FFont->Assign(*Value);
}

void TControl::SetParentFont(bool Value)
{
    FParentFont = Value;
    if (Value)
        TakeParentFont();
}

void TControl::TakeParentFont()
{
    if (FParent == nullptr)
        return;
    FTakingParentFont = true;
    FFont->Assign(*FParent->FFont);
    FTakingParentFont = false;
    FParentFont = true;
    ApplyFont();
}

void TControl::FontChanged()
{
    if (!FTakingParentFont)
        FParentFont = false;
    ApplyFont();
    if (auto* container = dynamic_cast<TWinControl*>(this))
        for (TControl* child : container->FControls)
            if (child->FParentFont)
                child->TakeParentFont();
}

void TControl::ApplyColor()
{
    if (FWidget == nullptr)
        return;
    QPalette palette = FWidget->palette();
    palette.setColor(QPalette::Window, ToQColor(FColor));
    FWidget->setPalette(palette);
    FWidget->setAutoFillBackground(true);
}

void TControl::ApplyFont()
{
    if (FWidget == nullptr)
        return;
    FWidget->setFont(FFont->ToQFont());
    QPalette palette = FWidget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(FFont->Color()));
    FWidget->setPalette(palette);
}

void TControl::SetParent(TWinControl* Value)
{
    if (Value == FParent)
        return;
    if (Value == this)
        throw EInvalidOperation("A control cannot be its own parent");
    if (FParent != nullptr)
        FParent->RemoveControl(this);
    FParent = Value;
    if (FWidget != nullptr) {
        if (Value != nullptr) {
            FWidget->setParent(Value->ClientWidget());
            ApplyBounds();
            FWidget->setVisible(FVisible);
        } else if (FWidget->parentWidget() != nullptr && !FWidget->isWindow()) {
            FWidget->hide();
            FWidget->setParent(nullptr);
        }
    }
    if (Value != nullptr) {
        Value->InsertControl(this);
        if (FParentFont)
            TakeParentFont();
        if (FParentColor)
            TakeParentColor();
        UpdateAnchorRules();
        if (FAlign != alNone)
            Value->AlignControls();
    }
}

void TControl::SetText(const std::string& Value)
{
    if (Value == FText)
        return;
    FText = Value;
    TextChanged();
}

void TControl::Click()
{
    RunEventHandler(this, OnClick);
}

// ---------------------------------------------------------------------------
// TWinControl

void TWinControl::DeclareRtti(TClassBuilder<TWinControl>& c)
{
    c.Published("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder)
        .Published("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop);
}

TWinControl::TWinControl(TComponent* AOwner) : TWinControl(AOwner, new QWidget) {}

TWinControl::TWinControl(TComponent* AOwner, QWidget* AWidget) : TControl(AOwner, AWidget) {}

TWinControl::~TWinControl()
{
    // The children stay with their owner; they only lose their parent. Their widgets go
    // with this control's widget, and each child learns of it from Qt.
    for (TControl* c : FControls)
        c->FParent = nullptr;
    FControls.clear();
    FTabList.clear();
}

TControl* TWinControl::Controls(int Index) const
{
    if (Index < 0 || Index >= ControlCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FControls[static_cast<std::size_t>(Index)];
}

void TWinControl::InsertControl(TControl* AControl)
{
    FControls.push_back(AControl);
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) {
        FTabList.push_back(win);
        UpdateTabChain();
    }
}

void TWinControl::RemoveControl(TControl* AControl)
{
    std::erase(FControls, AControl);
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) {
        std::erase(FTabList, win);
        if (!IsDestroying())
            UpdateTabChain();
    }
    if (AControl->FAlign != alNone && !IsDestroying())
        AlignControls();
}

std::int32_t TWinControl::TabOrder() const noexcept
{
    if (Parent() == nullptr)
        return -1;
    const auto& list = Parent()->FTabList;
    const auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<std::int32_t>(it - list.begin());
}

void TWinControl::SetTabOrder(std::int32_t Value)
{
    if (Parent() == nullptr)
        return;
    auto& list = Parent()->FTabList;
    std::erase(list, this);
    const auto position = static_cast<std::size_t>(std::clamp<std::int32_t>(Value, 0, static_cast<std::int32_t>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), this);
    UpdateTabChain();
}

void TWinControl::SetTabStop(bool Value)
{
    FTabStop = Value;
    if (Widget() != nullptr)
        Widget()->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
    UpdateTabChain();
}

bool TWinControl::Focused() const
{
    return Widget() != nullptr && Widget()->hasFocus();
}

void TWinControl::SetFocus()
{
    if (Widget() != nullptr)
        Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::UpdateTabChain()
{
    TWinControl* top = this;
    while (top->Parent() != nullptr)
        top = top->Parent();
    // The Tab key visits the controls of each container in their tab order, the
    // controls inside a container right after the container's place.
    std::vector<QWidget*> chain;
    auto visit = [&chain](auto& self, const TWinControl& container) -> void {
        for (TWinControl* child : container.FTabList) {
            if (child->FTabStop && child->Widget() != nullptr)
                chain.push_back(child->Widget());
            self(self, *child);
        }
    };
    visit(visit, *top);
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TWinControl::RealignAll()
{
    AlignControls();
    for (TControl* c : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(c))
            win->RealignAll();
}

void TWinControl::AlignControls()
{
    if (TAlignLock::Locked())
        return;
    const std::int32_t clientWidth = ClientWidth();
    const std::int32_t clientHeight = ClientHeight();
    std::int32_t left = 0, top = 0, right = clientWidth, bottom = clientHeight;

    auto place = [](TControl* c, std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) {
        if (c->FLeft == l && c->FTop == t && c->FWidth == w && c->FHeight == h)
            return;
        c->FAligning = true;
        try {
            c->SetBounds(l, t, w, h);
        } catch (...) {
            c->FAligning = false;
            throw;
        }
        c->FAligning = false;
    };

    // Edges first, in the order top, bottom, left, right, then the rest for alClient;
    // controls on the same edge in the order of their position from that edge.
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<TControl*> aligned;
        for (TControl* c : FControls)
            if (c->FAlign == align && c->FVisible)
                aligned.push_back(c);
        std::stable_sort(aligned.begin(), aligned.end(), [align](const TControl* a, const TControl* b) {
            switch (align) {
            case alTop: return a->FTop < b->FTop;
            case alBottom: return a->FTop + a->FHeight > b->FTop + b->FHeight;
            case alLeft: return a->FLeft < b->FLeft;
            case alRight: return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
            default: return false;
            }
        });
        for (TControl* c : aligned) {
            const std::int32_t w = std::max(right - left, 0);
            const std::int32_t h = std::max(bottom - top, 0);
            switch (align) {
            case alTop:
                place(c, left, top, w, c->FHeight);
                top += c->FHeight;
                break;
            case alBottom:
                place(c, left, bottom - c->FHeight, w, c->FHeight);
                bottom -= c->FHeight;
                break;
            case alLeft:
                place(c, left, top, c->FWidth, h);
                left += c->FWidth;
                break;
            case alRight:
                place(c, right - c->FWidth, top, c->FWidth, h);
                right -= c->FWidth;
                break;
            default:
                place(c, left, top, w, h);
                break;
            }
        }
    }

    // Anchored controls keep the distance to each anchored side of the client area as
    // it was when their bounds were last set; a control anchored on neither side of a
    // direction keeps its place relative to the middle.
    for (TControl* c : FControls) {
        if (c->FAlign != alNone || c->FAnchorRules.OriginalParentWidth < 0)
            continue;
        const TControl::TAnchorRules& r = c->FAnchorRules;
        const std::int32_t dx = clientWidth - r.OriginalParentWidth;
        const std::int32_t dy = clientHeight - r.OriginalParentHeight;
        std::int32_t l = r.Left, t = r.Top, w = r.Width, h = r.Height;
        const TAnchors a = c->FAnchors;
        if (a.Contains(akLeft) && a.Contains(akRight))
            w = r.Width + dx;
        else if (a.Contains(akRight))
            l = r.Left + dx;
        else if (!a.Contains(akLeft))
            l = r.Left + dx / 2;
        if (a.Contains(akTop) && a.Contains(akBottom))
            h = r.Height + dy;
        else if (a.Contains(akBottom))
            t = r.Top + dy;
        else if (!a.Contains(akTop))
            t = r.Top + dy / 2;
        place(c, l, t, std::max(w, 0), std::max(h, 0));
    }
}

void TWinControl::CommitPendingEdits()
{
    for (TControl* c : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(c))
            win->CommitPendingEdits();
}

// ---------------------------------------------------------------------------
// TButton

void TButton::DeclareRtti(TClassBuilder<TButton>& c)
{
    c.Published("Caption", &TButton::Caption, &TButton::SetCaption)
        .Published("OnClick", &TButton::OnClick, &TButton::OnClick);
}

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new QPushButton)
{
    auto* button = static_cast<QPushButton*>(Widget());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
    SetTabStop(true);
    ApplyColor();
    ApplyFont();
}

void TButton::TextChanged()
{
    if (Widget() != nullptr)
        static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(GetText()));
}

void TButton::ApplyColor()
{
    // A push button takes the desktop's style; its colour is the button face.
}

void TButton::ApplyFont()
{
    if (Widget() == nullptr)
        return;
    Widget()->setFont(Font()->ToQFont());
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::ButtonText, ToQColor(Font()->Color()));
    Widget()->setPalette(palette);
}

// ---------------------------------------------------------------------------
// TPanel

void TPanel::DeclareRtti(TClassBuilder<TPanel>& c)
{
    c.Published("Caption", &TPanel::Caption, &TPanel::SetCaption)
        .Published("ParentBackground", &TPanel::ParentBackground, &TPanel::SetParentBackground)
        .Published("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter)
        .Published("Alignment", &TPanel::Alignment, &TPanel::SetAlignment)
        .Published("OnClick", &TPanel::OnClick, &TPanel::OnClick);
}

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner, new TPanelWidget(this))
{
    Widget()->setFocusPolicy(Qt::NoFocus);
    SetBounds(0, 0, 185, 41);
    ApplyColor();
    ApplyFont();
}

void TPanel::TextChanged()
{
    if (Widget() != nullptr)
        Widget()->update();
}

void TPanel::SetParentBackground(bool Value)
{
    FParentBackground = Value;
    ApplyColor();
}

void TPanel::SetBevelOuter(TBevelCut Value)
{
    FBevelOuter = Value;
    if (Widget() != nullptr)
        Widget()->update();
}

void TPanel::SetAlignment(TAlignment Value)
{
    FAlignment = Value;
    if (Widget() != nullptr)
        Widget()->update();
}

void TPanel::ApplyColor()
{
    // The panel paints its own background (see PaintPanel).
    if (Widget() != nullptr)
        Widget()->update();
}

void TWidgetEvents::PaintPanel(TPanel& Panel, QWidget& Widget)
{
    QPainter painter(&Widget);
    const QRect area = Widget.rect();
    if (!Panel.FParentBackground)
        painter.fillRect(area, ToQColor(Panel.Color()));
    if (Panel.FBevelOuter == bvRaised || Panel.FBevelOuter == bvLowered) {
        const QColor light = ToQColor(clBtnHighlight);
        const QColor shadow = ToQColor(clBtnShadow);
        const bool raised = Panel.FBevelOuter == bvRaised;
        painter.setPen(raised ? light : shadow);
        painter.drawLine(area.topLeft(), area.topRight());
        painter.drawLine(area.topLeft(), area.bottomLeft());
        painter.setPen(raised ? shadow : light);
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.topRight(), area.bottomRight());
    }
    if (!Panel.Caption().empty()) {
        painter.setFont(Widget.font());
        painter.setPen(ToQColor(Panel.Font()->Color()));
        int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        flags |= Panel.FAlignment == taCenter ? Qt::AlignHCenter
                 : Panel.FAlignment == taLeftJustify ? Qt::AlignLeft
                                                     : Qt::AlignRight;
        painter.drawText(area.adjusted(2, 2, -2, -2), flags, QString::fromStdString(Panel.Caption()));
    }
}

// ---------------------------------------------------------------------------
// TMemo and its lines

void TMemoStrings::DeclareRtti(TClassBuilder<TMemoStrings>&) {}

namespace {

QPlainTextEdit* EditOf(const TMemo& memo)
{
    return static_cast<QPlainTextEdit*>(memo.Widget());
}

}  // namespace

std::vector<std::string> TMemoStrings::Lines() const
{
    std::vector<std::string> lines;
    const QPlainTextEdit* edit = EditOf(*FMemo);
    if (edit == nullptr)
        return lines;
    const std::string all = edit->toPlainText().toStdString();
    if (all.empty())
        return lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(all.substr(start));
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
        // A break at the very end does not start another line.
        if (start == all.size())
            break;
    }
    return lines;
}

void TMemoStrings::SetLines(const std::vector<std::string>& lines)
{
    QPlainTextEdit* edit = EditOf(*FMemo);
    if (edit == nullptr)
        return;
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            all += '\n';
        all += lines[i];
    }
    edit->setPlainText(QString::fromStdString(all));
    Changed();
}

int TMemoStrings::Count() const
{
    return static_cast<int>(Lines().size());
}

std::string TMemoStrings::Get(int index) const
{
    const auto lines = Lines();
    if (index < 0 || index >= static_cast<int>(lines.size()))
        IndexError(index);
    return lines[static_cast<std::size_t>(index)];
}

void TMemoStrings::Put(int index, const std::string& value)
{
    auto lines = Lines();
    if (index < 0 || index >= static_cast<int>(lines.size()))
        IndexError(index);
    lines[static_cast<std::size_t>(index)] = value;
    SetLines(lines);
}

void TMemoStrings::Insert(int index, const std::string& value)
{
    auto lines = Lines();
    if (index < 0 || index > static_cast<int>(lines.size()))
        IndexError(index);
    lines.insert(lines.begin() + index, value);
    SetLines(lines);
}

void TMemoStrings::Delete(int index)
{
    auto lines = Lines();
    if (index < 0 || index >= static_cast<int>(lines.size()))
        IndexError(index);
    lines.erase(lines.begin() + index);
    SetLines(lines);
}

void TMemoStrings::Clear()
{
    SetLines({});
}

std::string TMemoStrings::Text() const
{
    const QPlainTextEdit* edit = EditOf(*FMemo);
    return edit == nullptr ? std::string() : edit->toPlainText().toStdString();
}

void TMemoStrings::SetText(std::string_view value)
{
    QPlainTextEdit* edit = EditOf(*FMemo);
    if (edit == nullptr)
        return;
    // The edit control knows one line break, the line feed.
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r') {
            text += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
        } else {
            text += value[i];
        }
    }
    edit->setPlainText(QString::fromStdString(text));
    Changed();
}

void TMemo::DeclareRtti(TClassBuilder<TMemo>& c)
{
    c.Declared(TMemberVisibility::mvPublished, "Lines", &TStrings::StaticClass(), &TMemo::Lines, &TMemo::SetLines)
        .Published("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly)
        .Published("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap)
        .Published("ScrollBars", &TMemo::ScrollBars, &TMemo::SetScrollBars);
}

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner, new QPlainTextEdit), FLines(std::make_unique<TMemoStrings>(*this))
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    edit->setTabChangesFocus(true);
    SetColor(clWindow);
    SetBounds(0, 0, 185, 89);
    SetScrollBars(ssNone);
    SetTabStop(true);
    ApplyColor();
    ApplyFont();
}

TMemo::~TMemo() = default;

void TMemo::SetLines(TStrings* Value)
{
    if (Value != nullptr && Value != FLines.get())
        FLines->Assign(*Value);
}

void TMemo::SetReadOnly(bool Value)
{
    FReadOnly = Value;
    if (auto* edit = EditOf(*this))
        edit->setReadOnly(Value);
}

void TMemo::SetWordWrap(bool Value)
{
    FWordWrap = Value;
    if (auto* edit = EditOf(*this))
        edit->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle Value)
{
    FScrollBars = Value;
    auto* edit = EditOf(*this);
    if (edit == nullptr)
        return;
    const bool horizontal = Value == ssHorizontal || Value == ssBoth;
    const bool vertical = Value == ssVertical || Value == ssBoth;
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::ApplyColor()
{
    if (Widget() == nullptr)
        return;
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Base, ToQColor(Color()));
    Widget()->setPalette(palette);
}

void TMemo::ApplyFont()
{
    if (Widget() == nullptr)
        return;
    Widget()->setFont(Font()->ToQFont());
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Text, ToQColor(Font()->Color()));
    Widget()->setPalette(palette);
}

void RegisterControlClasses()
{
    RegisterClass(TControl::StaticClass());
    RegisterClass(TWinControl::StaticClass());
    RegisterClass(TButton::StaticClass());
    RegisterClass(TPanel::StaticClass());
    RegisterClass(TMemo::StaticClass());
}
