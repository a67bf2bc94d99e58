// Controls: the visual components of a window, drawn by Qt widgets.
//
// TControl has a position and size in its parent's client area, an alignment or anchors
// that say how it follows when the parent is resized, visibility, colour and font.
// TWinControl can hold other controls and take part in the keyboard's tab order.
// TButton, TPanel and TMemo are the controls the demo windows are made of.
//
// Ownership and visual nesting are separate: the owner (a TComponent) destroys the
// control, the Parent draws it. Every component of a window description is owned by
// the window, whatever its parent.
//
// Positions and sizes are in pixels. Window descriptions give them at 96 dots per
// inch; the description reader scales them for the screen before setting them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "rtl/strings.h"
#include "ui/graphics.h"

class QWidget;
class TWinControl;
struct TWidgetEvents;

// An operation that the control cannot carry out in its present state.
class EInvalidOperation : public Exception { using Exception::Exception; };

// Runs an event handler the way every user action runs one: an edit still open in a
// grid of the sender's window is committed to its data set first, a busy cursor shows while the handler runs,
// and an error that leaves the handler (or the commit) is shown in the application's
// error box. Nothing else reaches the caller. An empty handler does nothing.
void RunEventHandler(TObject* Sender, const TNotifyEvent& Handler);

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
RTTI_ENUM(TAlign, "alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient")

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
RTTI_ENUM(TAnchorKind, "akLeft", "akTop", "akRight", "akBottom")
RTTI_SET(TAnchors, TAnchorKind)

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
RTTI_ENUM(TAlignment, "taLeftJustify", "taRightJustify", "taCenter")

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
RTTI_ENUM(TBevelCut, "bvNone", "bvLowered", "bvRaised", "bvSpace")

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
RTTI_ENUM(TScrollStyle, "ssNone", "ssHorizontal", "ssVertical", "ssBoth")

// While one of these lives, no container lays its controls out: a window description
// sets every control's designed bounds first, so that anchors measure from the designed
// sizes, and the window is laid out once when the lock goes.
class TAlignLock {
public:
    TAlignLock();
    ~TAlignLock();
    TAlignLock(const TAlignLock&) = delete;
    TAlignLock& operator=(const TAlignLock&) = delete;
    static bool Locked() noexcept;
};

class TControl : public TComponent {
    RTTI_CLASS(TControl, TComponent)
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    std::int32_t Left() const noexcept { return FLeft; }
    std::int32_t Top() const noexcept { return FTop; }
    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    void SetLeft(std::int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(std::int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(std::int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(std::int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    // Moves and sizes the control. An aligned control keeps only what its alignment
    // leaves to it (the height of a control aligned to the top, for instance); an
    // anchored one measures its anchors from the new bounds.
    void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth, std::int32_t AHeight);

    TAlign Align() const noexcept { return FAlign; }
    void SetAlign(TAlign Value);
    TAnchors Anchors() const noexcept { return FAnchors; }
    void SetAnchors(TAnchors Value);

    // The control's own setting: a control of a hidden window is still Visible.
    bool Visible() const noexcept { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Whether the control is on screen now: it and every parent visible.
    bool Showing() const;

    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool Value);

    TColor Color() const noexcept { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const noexcept { return FParentColor; }
    void SetParentColor(bool Value);

    TFont* Font() const noexcept { return FFont.get(); }
    // Takes the settings of Value; the control's font object stays the same.
    void SetFont(TFont* Value);
    // True while the control's font follows its parent's; changing the font ends that.
    bool ParentFont() const noexcept { return FParentFont; }
    void SetParentFont(bool Value);

    TWinControl* Parent() const noexcept { return FParent; }
    // Puts the control inside Value (or takes it off screen for null).
    virtual void SetParent(TWinControl* Value);

    // The widget that draws the control; null once Qt has destroyed it.
    QWidget* Widget() const noexcept { return FWidget; }

    // The control's window, the form it sits in; null when it is in none.
    TWinControl* TopParent() const;

    TNotifyEvent OnClick;
    // Runs OnClick as every user action runs a handler: an edit still open in a grid of
    // this window is committed first, and an error reaches the application's error box.
    virtual void Click();

protected:
    // Descendants hand in the widget that draws them; the control takes ownership.
    TControl(TComponent* AOwner, QWidget* AWidget);

    const std::string& GetText() const noexcept { return FText; }
    void SetText(const std::string& Value);
    virtual void TextChanged() {}

    // Apply the colour and the font to the widget; descendants choose the palette roles.
    virtual void ApplyColor();
    virtual void ApplyFont();
    // Puts the bounds on the widget. Forms place their frame instead.
    virtual void ApplyBounds();
    // Keeps the bounds that the widget now has (a window the user moved or resized).
    void TakeBoundsFromWidget(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth, std::int32_t AHeight);

    std::int32_t FLeft = 0;
    std::int32_t FTop = 0;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    bool FVisible = true;

private:
    friend class TWinControl;
    friend struct TWidgetEvents;

    void FontChanged();
    void TakeParentFont();
    void TakeParentColor();
    void UpdateAnchorRules();
    void BoundsChanged(bool sizeChanged);

    QWidget* FWidget = nullptr;
    TWinControl* FParent = nullptr;
    TAlign FAlign = alNone;
    TAnchors FAnchors{akLeft, akTop};
    bool FEnabled = true;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    std::unique_ptr<TFont> FFont;
    bool FParentFont = true;
    bool FTakingParentFont = false;
    std::string FText;

    // What the anchors keep: the bounds and the parent's client size when they were
    // last set other than by alignment; OriginalParentWidth < 0 until there is a parent.
    struct TAnchorRules {
        std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
        std::int32_t OriginalParentWidth = -1, OriginalParentHeight = -1;
    } FAnchorRules;
    bool FAligning = false;  // bounds set by the parent's alignment: the rules stay
};

class TWinControl : public TControl {
    RTTI_CLASS(TWinControl, TControl)
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
    // The child control at Index (from 0), in the order they were put in.
    TControl* Controls(int Index) const;

    // The position among the parent's controls that the Tab key visits, from 0; setting
    // it moves the control there and renumbers its siblings. -1 without a parent.
    std::int32_t TabOrder() const noexcept;
    void SetTabOrder(std::int32_t Value);
    bool TabStop() const noexcept { return FTabStop; }
    void SetTabStop(bool Value);

    bool Focused() const;
    void SetFocus();

    // The size of the area in which child controls are laid out.
    virtual std::int32_t ClientWidth() const { return Width(); }
    virtual std::int32_t ClientHeight() const { return Height(); }

    // Lays the child controls out again for the current client size: aligned controls
    // fill their edge or the rest of the area, anchored ones keep their distances.
    // Does nothing while a TAlignLock lives.
    void AlignControls();
    // AlignControls here and then in every container inside, outermost first.
    void RealignAll();

    // Commits whatever the control holds that its data does not have yet (a grid's open
    // editor); the default passes the request to the child controls.
    virtual void CommitPendingEdits();

protected:
    TWinControl(TComponent* AOwner, QWidget* AWidget);

    // The widget that holds the child controls' widgets.
    virtual QWidget* ClientWidget() const { return Widget(); }

private:
    friend class TControl;

    void InsertControl(TControl* AControl);
    void RemoveControl(TControl* AControl);
    void UpdateTabChain();

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    bool FTabStop = false;
};

// A push button; a click runs OnClick.
class TButton : public TWinControl {
    RTTI_CLASS(TButton, TWinControl)
public:
    explicit TButton(TComponent* AOwner);

    const std::string& Caption() const noexcept { return GetText(); }
    void SetCaption(const std::string& Value) { SetText(Value); }

protected:
    void TextChanged() override;
    void ApplyColor() override;
    void ApplyFont() override;
};

// A rectangular area with a bevel, its caption drawn in the middle.
class TPanel : public TWinControl {
    RTTI_CLASS(TPanel, TWinControl)
public:
    explicit TPanel(TComponent* AOwner);

    const std::string& Caption() const noexcept { return GetText(); }
    void SetCaption(const std::string& Value) { SetText(Value); }

    // True: the panel shows its parent's background and ignores Color.
    bool ParentBackground() const noexcept { return FParentBackground; }
    void SetParentBackground(bool Value);
    TBevelCut BevelOuter() const noexcept { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    TAlignment Alignment() const noexcept { return FAlignment; }
    void SetAlignment(TAlignment Value);

protected:
    void TextChanged() override;
    void ApplyColor() override;

private:
    friend struct TWidgetEvents;
    bool FParentBackground = true;
    TBevelCut FBevelOuter = bvRaised;
    TAlignment FAlignment = taCenter;
};

class TMemo;

// The lines of a memo, kept by the edit control itself. Text is the memo's whole text
// exactly as the control holds it: the lines joined by a line feed, the spreadsheet's
// own line break inside a cell, with no break after the last line.
class TMemoStrings : public TStrings {
    RTTI_CLASS(TMemoStrings, TStrings)
public:
    explicit TMemoStrings(TMemo& Memo) : FMemo(&Memo) {}

    int Count() const override;
    void Insert(int index, const std::string& value) override;
    void Delete(int index) override;
    void Clear() override;
    std::string Text() const override;
    void SetText(std::string_view value) override;

protected:
    std::string Get(int index) const override;
    void Put(int index, const std::string& value) override;

private:
    std::vector<std::string> Lines() const;
    void SetLines(const std::vector<std::string>& lines);

    TMemo* FMemo;
};

// A multi-line edit box.
class TMemo : public TWinControl {
    RTTI_CLASS(TMemo, TWinControl)
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings* Lines() const noexcept { return FLines.get(); }
    // Takes the lines of Value.
    void SetLines(TStrings* Value);

    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool Value);
    bool WordWrap() const noexcept { return FWordWrap; }
    void SetWordWrap(bool Value);
    TScrollStyle ScrollBars() const noexcept { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value);

protected:
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend class TMemoStrings;
    std::unique_ptr<TMemoStrings> FLines;
    bool FReadOnly = false;
    bool FWordWrap = true;
    TScrollStyle FScrollBars = ssNone;
};

// The class descriptions of the controls, made known by name for window descriptions.
void RegisterControlClasses();
