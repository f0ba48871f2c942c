/*
 * Builds the production-mode setup dialog from a given launch. It lets the user pick a recipe,
 * tick serial ports, and edit the database and station name, then reads those widgets back into a
 * StationLaunch. The port list is read from the system once, at construction, and each item keeps
 * its path in UserRole. launch() rebuilds the value from the widgets on every call, and OnOk
 * refuses to accept until a recipe and at least one port are set, telling the user why through the
 * prompter.
 */
#include "app/station_setup_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

#include "app/prompter.h"
#include "app/utf8_text.h"
#include "serial/port_list.h"
#include "text/message.h"

namespace corvel::app {

StationSetupDialog::StationSetupDialog(Prompter& prompter, const StationLaunch& given, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      recipe_(new QLineEdit(FromUtf8(given.recipe), this)),
      ports_(new QListWidget(this)),
      db_(new QLineEdit(FromUtf8(given.db), this)),
      name_(new QLineEdit(FromUtf8(given.name), this)) {
  setWindowTitle(FromUtf8(text::Say("生产模式")));
  auto* browse = new QPushButton(FromUtf8(text::Say("浏览...")), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    // This goes through the prompter so tests can answer; a cancelled choice leaves the recipe
    // field unchanged.
    const QString path = prompter_.AskOpenFileName(this, QStringLiteral("toml"),
                                                   QStringLiteral("Recipes (*.toml);;All Files (*)"));
    if (!path.isEmpty()) recipe_->setText(path);
  });
  auto* recipeRow = new QHBoxLayout();
  recipeRow->addWidget(recipe_, 1);
  recipeRow->addWidget(browse);
  for (const serial::PortDetails& port : serial::ListPortDetails()) {
    const QString product = FromUtf8(port.product);
    // With a product, the item reads the path, two spaces, then the product in brackets; without
    // one, it reads just the path. The bare path is what gets stored in UserRole.
    auto* item = new QListWidgetItem(product.isEmpty() ? FromUtf8(port.path)
                                                       : QStringLiteral("%1  (%2)").arg(FromUtf8(port.path), product),
                                     ports_);
    item->setData(Qt::UserRole, FromUtf8(port.path));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A port in given.ports that the system no longer lists is dropped, since only listed ports
    // get an item.
    const bool ticked = std::find(given.ports.begin(), given.ports.end(), port.path) != given.ports.end();
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  name_->setPlaceholderText(FromUtf8(text::Say("默认为主机名")));

  auto* form = new QFormLayout();
  form->addRow(FromUtf8(text::Say("配方文件")), recipeRow);
  form->addRow(FromUtf8(text::Say("串口")), ports_);
  form->addRow(FromUtf8(text::Say("记录库")), db_);
  form->addRow(FromUtf8(text::Say("工作站名称")), name_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &StationSetupDialog::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

StationLaunch StationSetupDialog::launch() const {
  StationLaunch launch;
  launch.recipe = recipe_->text().trimmed().toStdString();
  for (int i = 0; i < ports_->count(); ++i) {
    const QListWidgetItem* item = ports_->item(i);
    if (item->checkState() == Qt::Checked) launch.ports.push_back(item->data(Qt::UserRole).toString().toStdString());
  }
  const QString db = db_->text().trimmed();
  // An empty database field keeps StationLaunch's default database instead of an empty one.
  if (!db.isEmpty()) launch.db = db.toStdString();
  launch.name = name_->text().trimmed().toStdString();
  return launch;
}

void StationSetupDialog::OnOk() {
  const StationLaunch chosen = launch();
  if (chosen.recipe.empty()) {
    prompter_.ShowMessage(this, FromUtf8(text::Say("请选择配方文件")));
    return;
  }
  if (chosen.ports.empty()) {
    prompter_.ShowMessage(this, FromUtf8(text::Say("请至少勾选一个串口")));
    return;
  }
  accept();
}

}  // namespace corvel::app
