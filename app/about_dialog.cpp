/*
 * Builds the fixed-size about box from dialog units of its own font: the window and each child's
 * place go through DialogUnits, except the icon, which stays 32 by 32 pixels. The OK button, named
 * "1" and made the default, accepts the dialog.
 */
#include "app/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/control_table.h"
#include "app/dialog_units.h"
#include "app/utf8_text.h"
#include "text/message.h"

namespace corvel::app {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(FromUtf8(corvel::text::Say("关于 Pellamy")));
  setFont(DialogFont(kFontPointSize));
  const DialogUnits units(font());
  setFixedSize(units.ToPixelsX(235), units.ToPixelsY(55));

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  icon->move(units.ToPixelsX(11), units.ToPixelsY(17));
  icon->resize(32, 32);
  auto* text = new QLabel(FromUtf8(corvel::text::Say("Pellamy 1.0 版")), this);
  text->move(units.ToPixelsX(40), units.ToPixelsY(10));
  text->adjustSize();
  auto* ok = new QPushButton(FromUtf8(corvel::text::Say("确定")), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setGeometry(units.ToPixels(178, 7, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace corvel::app
