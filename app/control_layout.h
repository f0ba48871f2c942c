// The dialog's controls as the control table places them: built on a canvas,
// placed again for the canvas's size, captioned again for a new language.
// The window around them decides its own size and place.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

#include "app/control_table.h"
#include "app/dialog_units.h"

namespace corvel::app {

class LogPane;

// The extension area's width in pixels: 170 with the template's font, scaled
// with the dialog font's average character width.
int ExtensionAreaWidth(const DialogUnits& units);
// The layout's own size, with or without the extension area.
QSize LayoutSize(const DialogUnits& units, bool extensionShown);

class ControlLayout {
 public:
  // Builds every control of the table on `canvas`, at its template place in
  // `units`, in its first state, with the fixed items of its lists.
  ControlLayout(const DialogUnits& units, QWidget* canvas);

  // Null for an id the dialog does not have.
  QWidget* control(int id) const;
  template <class Widget>
  Widget* Get(int id) const {
    return qobject_cast<Widget*>(control(id));
  }
  LogPane& logPane() const { return *logPane_; }

  bool extensionShown() const { return extensionShown_; }
  // Shows or hides the extension area's controls; the sizes below follow.
  void ShowExtensionArea(bool shown);

  // The layout's size as it stands (narrow or with the extension area), and
  // the least it takes before it scrolls: the log pane gives up room first.
  QSize Size() const { return LayoutSize(units_, extensionShown_); }
  QSize MinimumSize() const;

  // Places every control for the canvas's current size.
  void LayOut();
  // Every table caption and the option list again, in the current language.
  void Recaption();

 private:
  void Build();
  // The rate lists with their first choices, and the erased password.
  void FillRateLists();

  DialogUnits units_;
  QWidget* canvas_;
  std::vector<QWidget*> controls_;  // indexed by id; null where no control
  struct Placed {
    QWidget* widget;
    QRect rect;  // at the layout's own size
    Stretch stretch;
  };
  std::vector<Placed> placed_;  // in table order
  int placedLogPaneHeight_ = 0;
  LogPane* logPane_ = nullptr;
  bool extensionShown_ = false;
};

}  // namespace corvel::app
