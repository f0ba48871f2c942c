/*
 * Runs the main download window. The constructor wraps a canvas in a scroll area, has
 * ControlLayout place the table's controls on it, then builds the log, link, connection and
 * download, each from the one before, over the window port. Handlers turn menu actions, list
 * choices and check boxes into changes of controls or stored values. Sizing goes through
 * PlaceCentred and FollowWindowSize, while the canvas's resize events drive LayOut. A language
 * change sets every caption, menu text and open station window again.
 */
#include "app/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/log_pane.h"
#include "app/port_list.h"
#include "app/prompter.h"
#include "app/station_window.h"
#include "app/utf8_text.h"
#include "app/window_geometry.h"
#include "text/number_text.h"
#include "text/message.h"
#include "tools/extension_options.h"

namespace corvel::app {

namespace {

// The context menu's texts, set again when the language changes.
constexpr text::Message<> kAboutCaption = "关于 Pellamy(&A)...";
constexpr text::Message<> kExtensionCaption = "扩展区";
constexpr text::Message<> kLanguageCaption = "语言";
// Each language is offered in its own words, readable whichever is shown;
// they are never translated.
constexpr const char* kChineseName = "中文";
constexpr const char* kEnglishName = "English";

}  // namespace

MainDialog::MainDialog(Prompter& prompter, PortScanner::Lister portLister, std::unique_ptr<WindowPort> port,
                       int fontPointSize)
    : prompter_(prompter),
      port_(std::move(port)),
      // A child, so the window's tests find it as they find the controls.
      scanner_(std::move(portLister), this) {
  setWindowTitle(FromUtf8(kWindowTitle));
  setWindowIcon(AppIcon());
  setFont(DialogFont(fontPointSize));
  // The controls keep the dialog's places on a canvas; a window smaller than
  // them scrolls instead of cutting them off.
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setWidgetResizable(true);
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("canvas"));
  canvas_->installEventFilter(this);
  scrollArea_->setWidget(canvas_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrollArea_);
  // The units come from the same font size as the dialog font, so the layout's dialog units match
  // what setFont gave the window.
  layout_ = std::make_unique<ControlLayout>(DialogUnits(DialogFont(fontPointSize)), canvas_);
  // Order matters: the log writes to the layout's log pane, the link needs the port's host and the
  // log, and the connection and download work over the link.
  log_ = std::make_unique<log::Log>(layout_->logPane());
  link_ = std::make_unique<link::Link>(port_->host(), *log_);
  connection_ = std::make_unique<link::Connection>(*link_);
  download_ = std::make_unique<program::Download>(*link_, *connection_);
  // The port learns of the link only once it exists, and the destructor withdraws it first.
  port_->SetLink(link_.get());
  WireHandlers();
  WireOperations();

  UpdatePortList(*combo(kPortCombo), scanner_.ScanNow());
  auto* progress = qobject_cast<QProgressBar*>(control(kProgressBar));
  progress->setRange(0, 100);
  progress->setValue(0);

  // The rescan worker starts one second after the window opens.
  rescanStart_.setSingleShot(true);
  connect(&rescanStart_, &QTimer::timeout, this, [this] { scanner_.Start(); });
  rescanStart_.start(kRescanDelayMs);

  // The canvas can shrink to the layout's minimum, below which the scroll area scrolls; it starts
  // at the layout's full size.
  canvas_->setMinimumSize(layout_->MinimumSize());
  canvas_->resize(layout_->Size());
  PlaceCentred();
}

MainDialog::~MainDialog() {
  // Received bytes that are still queued must not reach the link as it goes.
  port_->SetLink(nullptr);
}

QPushButton* MainDialog::button(int id) const { return layout_->Get<QPushButton>(id); }
QCheckBox* MainDialog::checkBox(int id) const { return layout_->Get<QCheckBox>(id); }
QComboBox* MainDialog::combo(int id) const { return layout_->Get<QComboBox>(id); }
QLineEdit* MainDialog::edit(int id) const { return layout_->Get<QLineEdit>(id); }

QRect MainDialog::AvailableArea() const {
  // An area given through SetAvailableArea takes precedence over the screen's.
  if (availableArea_) return *availableArea_;
  return screen()->availableGeometry();
}

void MainDialog::SetAvailableArea(const QRect& area) {
  availableArea_ = area;
  PlaceCentred();
}

QMargins MainDialog::FrameMargins() const {
  // Known once the window manager has framed the window; guessed before.
  if (isVisible()) {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame != client) {
      // Each side's width is the gap between frame and client: a frame left of 100 and a client
      // left of 108 give a left margin of 8.
      return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
              frame.bottom() - client.bottom()};
    }
  }
  return kFrameAllowance;
}

void MainDialog::PlaceCentred() {
  // Centres the layout's own size, not the window's current size, so the window returns to the
  // layout's size.
  setGeometry(CentredWithin(layout_->Size(), AvailableArea(), FrameMargins()));
  FollowWindowSize();
}

void MainDialog::FollowWindowSize() {
  // A shown window's scroll area sizes the canvas and the resize lays it out;
  // a hidden one gets no resize events until it is shown.
  if (isVisible()) return;
  // Never smaller than the canvas minimum, so a window below it leaves the canvas at that minimum.
  canvas_->resize(size().expandedTo(canvas_->minimumSize()));
  layout_->LayOut();
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  // layout_ is checked because the filter is installed before the layout is made, and a resize
  // arriving in between must not reach it.
  if (watched == canvas_ && layout_ && event->type() == QEvent::Resize) layout_->LayOut();
  return QWidget::eventFilter(watched, event);
}

void MainDialog::WireHandlers() {
  aboutAction_ = new QAction(FromUtf8(text::Say(kAboutCaption)), this);
  connect(aboutAction_, &QAction::triggered, this, &MainDialog::ShowAbout);
  extensionAction_ = new QAction(FromUtf8(text::Say(kExtensionCaption)), this);
  // Added to the window as well as the menu, so Ctrl+E works anywhere in it.
  extensionAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  extensionAction_->setShortcutContext(Qt::WindowShortcut);
  extensionAction_->setCheckable(true);
  connect(extensionAction_, &QAction::triggered, this, [this](bool on) { SetExtensionAreaShown(on); });
  addAction(extensionAction_);
  stationAction_ = new QAction(FromUtf8(text::Say("生产模式")), this);
  // When AskStation returns no launch, nothing opens; otherwise the station opens with this
  // dialog's prompter.
  connect(stationAction_, &QAction::triggered, this, [this] {
    if (const std::optional<StationLaunch> launch = prompter_.AskStation(this, StationLaunch{})) {
      OpenStationWindow(*launch, prompter_, this);
    }
  });

  languageMenu_ = new QMenu(FromUtf8(text::Say(kLanguageCaption)), this);
  auto* languages = new QActionGroup(this);
  chineseAction_ = languageMenu_->addAction(FromUtf8(kChineseName));
  englishAction_ = languageMenu_->addAction(FromUtf8(kEnglishName));
  for (const auto& [action, language] :
       {std::pair{chineseAction_, text::Language::kChinese}, std::pair{englishAction_, text::Language::kEnglish}}) {
    action->setCheckable(true);
    languages->addAction(action);
    // The choice is saved under kLanguageSetting, which main reads on the next start.
    connect(action, &QAction::triggered, this, [this, language = language] {
      SetLanguage(language);
      QSettings().setValue(QString::fromUtf8(kLanguageSetting), QString::fromUtf8(text::LanguageName(language)));
    });
  }
  // The group makes the two choices exclusive; the checked one follows the language already in
  // force, which main may have set from the saved setting.
  languageAction(text::CurrentLanguage())->setChecked(true);

  connect(&scanner_, &PortScanner::PortsFound, this,
          [this](const QList<PortChoice>& ports) { UpdatePortList(*combo(kPortCombo), ports); });
  // activated fires only for a user's choice, not for setCurrentIndex, so OnBaudSelChange does not
  // run again when it selects index 0 itself.
  connect(combo(kBaudCombo), &QComboBox::activated, this, &MainDialog::OnBaudSelChange);
  connect(combo(kOptionCombo), &QComboBox::activated, this, &MainDialog::OnOptionChanged);
  connect(checkBox(kMoreFirmwareCheck), &QCheckBox::clicked, this, &MainDialog::OnMoreFirmware);
  connect(checkBox(kSpeedUpCheck), &QCheckBox::clicked, this, &MainDialog::OnSpeedUp);
  connect(checkBox(kFrameEchoCheck), &QCheckBox::toggled, this, [this](bool on) { log_->SetFrameEcho(on); });
  for (int id : {kSelectAppButton, kSelectStackButton, kSelectBootButton, kSelectUserDataButton}) {
    connect(button(id), &QPushButton::clicked, this, [this, id] { OnSelectFile(id); });
  }
  connect(button(kClearLogButton), &QPushButton::clicked, this, [this] { log_->ClearLog(); });
}

void MainDialog::SetExtensionAreaShown(bool shown) {
  if (shown == layout_->extensionShown()) return;
  // Room the user gave the window beyond its layout stays with it.
  const int extra = std::max(0, width() - layout_->Size().width());
  extensionAction_->setChecked(shown);
  layout_->ShowExtensionArea(shown);
  canvas_->setMinimumSize(layout_->MinimumSize());
  // A maximized or full-screen window keeps its geometry; any other window is resized and kept
  // within the available area.
  if (!isMaximized() && !isFullScreen()) {
    QRect client = geometry();
    client.setWidth(layout_->Size().width() + extra);
    setGeometry(KeptWithin(client, AvailableArea(), FrameMargins()));
  }
  // FollowWindowSize lays out only a hidden window, so the explicit LayOut covers a shown one
  // whose size may not have changed.
  FollowWindowSize();
  layout_->LayOut();
}

QAction* MainDialog::languageAction(text::Language language) const {
  return language == text::Language::kEnglish ? englishAction_ : chineseAction_;
}

void MainDialog::SetLanguage(text::Language language) {
  text::SetLanguage(language);
  languageAction(language)->setChecked(true);
  layout_->Recaption();
  ShowStateCaptions();
  aboutAction_->setText(FromUtf8(text::Say(kAboutCaption)));
  extensionAction_->setText(FromUtf8(text::Say(kExtensionCaption)));
  stationAction_->setText(FromUtf8(text::Say("生产模式")));
  // The language is the program's: a station opened from here follows it.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Every top-level StationWindow is set again, whether or not it was opened from this dialog.
    if (auto* station = qobject_cast<StationWindow*>(window)) station->Retranslate();
  }
  languageMenu_->setTitle(FromUtf8(text::Say(kLanguageCaption)));
}

void MainDialog::ShowAbout() {
  AboutDialog about(this);
  about.exec();
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(aboutAction_);
  menu.addSeparator();
  menu.addAction(extensionAction_);
  menu.addAction(stationAction_);
  menu.addSeparator();
  menu.addMenu(languageMenu_);
  menu.exec(event->globalPos());
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    // Enter never ends the program: a stray press would drop the port and
    // the log in the middle of work.
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QWidget::keyPressEvent(event);
  }
}


bool MainDialog::ReadBaudRate() {
  const int index = combo(kBaudCombo)->currentIndex();
  // With nothing selected, the user gets a message and the caller gets false.
  if (index < 0) {
    prompter_.ShowMessage(this, FromUtf8(text::Say("请选择波特率")));
    return false;
  }
  if (index == 0) {
    // Leading blanks, then decimal digits up to the first other character.
    currentBaudRate_ = text::ParseUnsigned(customRateText_.toStdString(), 10);
    return true;
  }
  // The other items are plain decimal numbers; the first gives 115200.
  currentBaudRate_ = combo(kBaudCombo)->itemText(index).toUInt();
  return true;
}

void MainDialog::OnBaudSelChange(int index) {
  if (index != 0) return;
  // Choosing the custom item asks for a rate every time; the item then shows the answer, or its
  // own caption if the answer is empty, and stays selected.
  customRateText_ = prompter_.AskCustomBaudRate(this);
  QComboBox* baud = combo(kBaudCombo);
  baud->setItemText(0, customRateText_.isEmpty() ? FromUtf8(kCustomRateItem) : customRateText_);
  baud->setCurrentIndex(0);
}

void MainDialog::OnMoreFirmware() {
  const bool shown = checkBox(kMoreFirmwareCheck)->isChecked();
  for (int id : kMoreFirmwareIds) control(id)->setVisible(shown);
}

void MainDialog::OnSpeedUp() { combo(kSpeedUpCombo)->setVisible(checkBox(kSpeedUpCheck)->isChecked()); }

void MainDialog::OnSelectFile(int buttonId) {
  struct Row {
    int button;
    int pathEdit;
    // A pointer to the member that keeps the chosen path, so one loop serves every row.
    QString MainDialog::*path;
    const OpenFileKind* files;
  };
  static const Row kRows[] = {
      {kSelectAppButton, kAppPathEdit, &MainDialog::appPath_, &kHexFiles},
      {kSelectStackButton, kStackPathEdit, &MainDialog::stackPath_, &kHexFiles},
      {kSelectBootButton, kBootPathEdit, &MainDialog::bootPath_, &kHexFiles},
      {kSelectUserDataButton, kUserDataPathEdit, &MainDialog::userDataPath_, &kConfigFiles},
  };
  for (const Row& row : kRows) {
    if (row.button != buttonId) continue;
    const QString chosen = prompter_.AskOpenFile(this, *row.files);
    if (chosen.isEmpty()) return;
    this->*row.path = chosen;
    edit(row.pathEdit)->setText(chosen);
    return;
  }
}

void MainDialog::OnOptionChanged(int index) {
  const tools::ExtensionOptionEntry* option = tools::FindExtensionOption(index);
  if (option == nullptr) return;
  using tools::ExtensionBox;
  // Each box is enabled only when the option lists it; the execute button is left as it is.
  control(kPageCombo)->setEnabled(option->boxes.Has(ExtensionBox::kPage));
  control(kAddressEdit)->setEnabled(option->boxes.Has(ExtensionBox::kAddress));
  control(kDataEdit)->setEnabled(option->boxes.Has(ExtensionBox::kData));
  control(kLengthEdit)->setEnabled(option->boxes.Has(ExtensionBox::kLength));
  // The path box only shows what was loaded.
  control(kLoadPathEdit)->setEnabled(false);
  control(kLoadFileButton)->setEnabled(option->boxes.Has(ExtensionBox::kLoadFile));
}

}  // namespace corvel::app
