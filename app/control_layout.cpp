/*
 * Turns the control table into widgets on a canvas and keeps them placed. Build makes one widget
 * per entry in table order and records its pixel rectangle, at the layout's own size, in placed_;
 * an entry with an id also gets a slot in controls_. LayOut moves each widget by how far the
 * canvas differs from that size, following the entry's stretch. Recaption walks the table and
 * placed_ side by side, so both must keep one item per entry in the same order.
 */
#include "app/control_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "app/dialog_group_box.h"
#include "app/log_pane.h"
#include "app/window_geometry.h"
#include "text/translation.h"
#include "tools/extension_options.h"

namespace corvel::app {

namespace {

constexpr const char* kErasedPasswordText = "0xFFFFFFFF";

// A closed drop-down shows one line; the template's height is its list's.
constexpr int kComboHeightDlu = 12;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// Rounds 170 × baseX / 6 to the nearest pixel: with baseX 6 this is (1020 + 3) / 6 = 170, and with
// baseX 7 it is (1190 + 3) / 6 = 198.
int ExtensionAreaWidth(const DialogUnits& units) {
  return (kExtensionAreaWidthPx * units.baseX() + kTemplateFontBaseX / 2) / kTemplateFontBaseX;
}

// The template width always includes the extension area, so a hidden area makes the layout that
// much narrower: a 900-pixel template with a 198-pixel area gives 702 hidden and 900 shown.
QSize LayoutSize(const DialogUnits& units, bool extensionShown) {
  const int full = units.ToPixelsX(kDialogWidthDlu);
  const int narrow = full - ExtensionAreaWidth(units);
  return {extensionShown ? narrow + ExtensionAreaWidth(units) : narrow, units.ToPixelsY(kDialogHeightDlu)};
}

ControlLayout::ControlLayout(const DialogUnits& units, QWidget* canvas)
    : units_(units), canvas_(canvas), controls_(kControlIdLimit, nullptr) {
  Build();
  FillRateLists();
}

QWidget* ControlLayout::control(int id) const {
  // Ids at or below 0, ids from kControlIdLimit up, and numbers the table never used all give
  // null.
  return id > 0 && id < kControlIdLimit ? controls_[static_cast<size_t>(id)] : nullptr;
}

void ControlLayout::ShowExtensionArea(bool shown) {
  extensionShown_ = shown;
  // Every extension id has a widget in the table, so control never returns null here; the caller
  // must lay the canvas out again.
  for (int id : kExtensionAreaIds) control(id)->setVisible(shown);
}

QSize ControlLayout::MinimumSize() const {
  const int logPane = logPane_->minimumHeight();
  const QSize full = Size();
  // Only the log pane gives up height, from its table height down to its minimum, so that
  // difference (never below zero) comes off the full height; the width never shrinks.
  const int spare = std::max(0, placedLogPaneHeight_ - logPane);
  return {full.width(), full.height() - spare};
}

void ControlLayout::LayOut() {
  const QSize layout = Size();
  // The canvas's surplus over the layout's own size; it is negative when the canvas is smaller,
  // and each Stretch decides whether a control moves or grows by it.
  const int dw = canvas_->width() - layout.width();
  const int dh = canvas_->height() - layout.height();
  for (const Placed& item : placed_) item.widget->setGeometry(Stretched(item.rect, item.stretch, dw, dh));
}

void ControlLayout::Build() {
  for (const ControlEntry& entry : MainDialogControls()) {
    QWidget* widget = nullptr;
    QRect rect = units_.ToPixels(entry.x, entry.y, entry.w, entry.h);
    const QString caption = Text(Tr(entry.caption));
    switch (entry.kind) {
      case ControlKind::kGroupBox: widget = new DialogGroupBox(caption, canvas_); break;
      case ControlKind::kStatic: widget = new QLabel(caption, canvas_); break;
      case ControlKind::kEdit: widget = new QLineEdit(caption, canvas_); break;
      case ControlKind::kLogEdit:
        logPane_ = new LogPane(canvas_);
        // The table height is kept so that MinimumSize knows how much the pane can give up.
        logPane_->setMinimumHeight(units_.ToPixelsY(kMinLogPaneHeightDlu));
        placedLogPaneHeight_ = rect.height();
        widget = logPane_;
        break;
      case ControlKind::kProgress: {
        auto* bar = new QProgressBar(canvas_);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
      case ControlKind::kCheckBox: widget = new QCheckBox(caption, canvas_); break;
      case ControlKind::kPushButton: {
        auto* pushButton = new QPushButton(caption, canvas_);
        pushButton->setAutoDefault(false);
        widget = pushButton;
        break;
      }
      case ControlKind::kCombo:
      case ControlKind::kSortedCombo: {
        auto* box = new QComboBox(canvas_);
        // The table height is the open list's, so it sets how many items show: the baud list's 68
        // units give 68 / 12 = 5, and the port list's 180 give 15.
        box->setMaxVisibleItems(std::max(1, entry.h / kComboHeightDlu));
        rect.setHeight(std::max(units_.ToPixelsY(kComboHeightDlu), box->sizeHint().height()));
        widget = box;
        break;
      }
    }
    // A font taller than the template's needs taller boxes for a line of
    // text: they grow about their middle, which keeps the rows aligned.
    if (entry.kind == ControlKind::kStatic || entry.kind == ControlKind::kCheckBox ||
        entry.kind == ControlKind::kEdit || entry.kind == ControlKind::kPushButton) {
      const int needed = widget->sizeHint().height();
      // Odd extra height goes to the bottom: 5 more pixels move the top up by 2 and the bottom
      // down by 3. The grown rect is the one recorded for LayOut.
      if (needed > rect.height()) rect.adjust(0, -(needed - rect.height()) / 2, 0, (needed - rect.height() + 1) / 2);
    }
    placed_.push_back({widget, rect, entry.stretch});
    widget->setGeometry(rect);
    widget->setVisible(entry.visible);
    widget->setEnabled(entry.enabled);
    // Group boxes go beneath every sibling, so the controls inside them, including those created
    // earlier, stay on top.
    if (entry.kind == ControlKind::kGroupBox) widget->lower();
    if (entry.id != 0) {
      widget->setObjectName(QString::number(entry.id));
      controls_[static_cast<size_t>(entry.id)] = widget;
    }
  }

  // The password: blue on a pale rose ground.
  auto* password = Get<QLineEdit>(kPasswordEdit);
  QPalette palette = password->palette();
  palette.setColor(QPalette::Text, QColor(0, 0, 255));
  palette.setColor(QPalette::Base, QColor(255, 250, 250));
  password->setPalette(palette);

  auto* options = Get<QComboBox>(kOptionCombo);
  for (const tools::ExtensionOptionEntry& option : tools::ExtensionOptions()) options->addItem(Text(Tr(option.label)));
  options->setCurrentIndex(-1);
  auto* pages = Get<QComboBox>(kPageCombo);
  for (const char* page : kOtpPages) pages->addItem(Text(page));
  pages->setCurrentIndex(-1);
}

void ControlLayout::FillRateLists() {
  auto* baud = Get<QComboBox>(kBaudCombo);
  baud->addItem(Text(kCustomRateItem));
  for (const char* rate : kBaudRates) baud->addItem(Text(rate));
  // Index 0 is the custom item, so index 1 selects the first listed rate, 115200.
  baud->setCurrentIndex(1);
  auto* speedUp = Get<QComboBox>(kSpeedUpCombo);
  for (const char* rate : kSpeedUpRates) speedUp->addItem(Text(rate));
  speedUp->setCurrentIndex(kSpeedUpDefaultIndex);
  Get<QLineEdit>(kPasswordEdit)->setText(Text(kErasedPasswordText));
}

void ControlLayout::Recaption() {
  // Build pushed one Placed for each entry in this order, so placed_[i] is entries[i]'s widget,
  // and the casts below match the kinds it created.
  const auto entries = MainDialogControls();
  for (size_t i = 0; i < entries.size(); ++i) {
    const QString caption = Text(Tr(entries[i].caption));
    QWidget* widget = placed_[i].widget;
    switch (entries[i].kind) {
      case ControlKind::kGroupBox: static_cast<DialogGroupBox*>(widget)->setTitle(caption); break;
      case ControlKind::kStatic: static_cast<QLabel*>(widget)->setText(caption); break;
      case ControlKind::kCheckBox:
      case ControlKind::kPushButton: static_cast<QAbstractButton*>(widget)->setText(caption); break;
      // What an edit or a list holds is the user's.
      case ControlKind::kEdit:
      case ControlKind::kLogEdit:
      case ControlKind::kProgress:
      case ControlKind::kCombo:
      case ControlKind::kSortedCombo: break;
    }
  }
  auto* options = Get<QComboBox>(kOptionCombo);
  for (const tools::ExtensionOptionEntry& option : tools::ExtensionOptions()) {
    // The item's index is the option's position in the list, found by subtracting the list's
    // start; setItemText leaves the current choice as it was.
    options->setItemText(static_cast<int>(&option - tools::ExtensionOptions().data()), Text(Tr(option.label)));
  }
}

}  // namespace corvel::app
