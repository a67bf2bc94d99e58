// The Qt widgets behind the controls, and the way their events reach the controls.
// Private to the ui layer.
#pragma once

#include <QPainter>
#include <QWidget>

#include "ui/controls.h"

class TForm;
class QCloseEvent;

// The entry points by which widgets tell their controls what happened.
struct TWidgetEvents {
    static void PaintPanel(TPanel& Panel, QWidget& Widget);
    static void FormResized(TForm& Form);
    static void FormMoved(TForm& Form);
    static void FormClosing(TForm& Form, QCloseEvent& Event);
    static TControl* ControlOf(const QWidget* Widget);
};

// A panel: its background, bevel and centred caption are drawn by the TPanel.
class TPanelWidget : public QWidget {
public:
    explicit TPanelWidget(TPanel* Panel) : FPanel(Panel) {}

protected:
    void paintEvent(QPaintEvent*) override { TWidgetEvents::PaintPanel(*FPanel, *this); }

private:
    TPanel* FPanel;
};

// The property under which each widget keeps the address of its control.
inline constexpr const char* ControlProperty = "sheetcastControl";
