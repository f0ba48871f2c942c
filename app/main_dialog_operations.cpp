// The main dialog's port row, connect button and chip operation buttons:
// each handler gathers what the window holds and calls the operation below.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <optional>
#include <string>

#include "app/log_pane.h"
#include "app/main_dialog.h"
#include "app/prompter.h"
#include "app/utf8_text.h"
#include "config/record_read.h"
#include "link/boot_loader.h"
#include "program/device_info.h"
#include "program/chip_erase.h"
#include "serial/open_failure.h"
#include "text/message.h"
#include "text/number_text.h"
#include "text/read_file.h"
#include "tools/extension_ops.h"
#include "tools/load_file.h"

namespace corvel::app {

namespace {

// Chosen at the moment a caption is set, in the language of that moment.
constexpr text::Message<> kOpenCaption = "打开串口";
constexpr text::Message<> kCloseCaption = "关闭串口";
constexpr text::Message<> kConnectCaption = "连接";
constexpr text::Message<> kStopCaption = "停止连接";
constexpr text::Message<> kDisconnectCaption = "断开";
constexpr text::Message<> kDownloadCaption = "download";
constexpr text::Message<> kDownloadingCaption = "下载中...";
constexpr text::Message<> kNoFileChosen = "没有选择文件";

// QString::toStdString encodes as UTF-8, so paths and texts reach the std::string interfaces as
// UTF-8.
std::string Utf8(const QString& text) { return text.toStdString(); }
// Say picks the text for the language current at the call, so a shown caption keeps its language
// until it is set again, which is what ShowStateCaptions does after a switch.
QString Caption(text::Message<> caption) { return FromUtf8(text::Say(caption)); }

// The caption names what a click would do in that stage: kIdle offers connect, kBursting offers
// stop, kHandshaking and kConnected offer disconnect; kIdle breaks to the final return, which also
// catches any value outside the listed stages.
text::Message<> ConnectCaption(link::ConnectionStage stage) {
  switch (stage) {
    case link::ConnectionStage::kIdle: break;
    case link::ConnectionStage::kBursting: return kStopCaption;
    case link::ConnectionStage::kHandshaking:
    case link::ConnectionStage::kConnected: return kDisconnectCaption;
  }
  return kConnectCaption;
}

}  // namespace

// The operation runs to its end inside the calling click; events handled during its waits see
// operationRunning_ still true and are refused, and the flag drops only once the operation
// returns.
template <class Operation>
void MainDialog::RunChipOperation(Operation&& operation) {
  // Two commands in flight would share one response flag and mix answers.
  if (operationRunning_ || closing_) return;
  operationRunning_ = true;
  operation();
  operationRunning_ = false;
}

void MainDialog::WireOperations() {
  // Port errors go straight to a message box under the port error title.
  port_->onPortError = [this](const std::string& text) {
    prompter_.ShowMessage(this, QString::fromStdString(text), QString::fromUtf8(kPortErrorTitle));
  };
  // The guard keeps a loss reported after the user already closed the port from resetting the port
  // row a second time.
  port_->onPortLost = [this](const std::string& reason) {
    log_->AppendLog(text::Format("串口已断开: {}", reason));
    if (portOpen_) ShowPortClosed();
  };
  // OnStageChanged stores the stage that OnConnect and closeEvent switch on, so every stage report
  // must pass through it.
  connection_->onStageChanged = [this](link::ConnectionStage stage) { OnStageChanged(stage); };
  download_->onRunningChanged = [this](bool running) {
    button(kDownloadButton)->setText(Caption(running ? kDownloadingCaption : kDownloadCaption));
  };

  connect(button(kOpenPortButton), &QPushButton::clicked, this, &MainDialog::TogglePort);
  connect(button(kConnectButton), &QPushButton::clicked, this, &MainDialog::OnConnect);
  // Each info and erase button wraps its call in RunChipOperation on the one shared link, so a
  // click while another operation waits is dropped.
  connect(button(kChipInfoButton), &QPushButton::clicked, this,
          [this] { RunChipOperation([this] { program::ReadChipInfo(*link_); }); });
  connect(button(kFactoryInfoButton), &QPushButton::clicked, this,
          [this] { RunChipOperation([this] { program::ReadFactoryInfo(*link_); }); });
  connect(button(kMacButton), &QPushButton::clicked, this,
          [this] { RunChipOperation([this] { program::ReadMac(*link_); }); });
  connect(button(kEraseChipButton), &QPushButton::clicked, this,
          [this] { RunChipOperation([this] { program::EraseChip(*link_); }); });
  connect(button(kEraseUserButton), &QPushButton::clicked, this,
          [this] { RunChipOperation([this] { program::EraseUserArea(*link_); }); });
  connect(button(kDownloadButton), &QPushButton::clicked, this, &MainDialog::OnDownload);
  // One handler serves both record kinds for reading and for loading; the kind decides the file
  // name, the edit and the stored record.
  connect(button(kReadPartitionButton), &QPushButton::clicked, this,
          [this] { OnReadRecord(config::RecordKind::kPartition); });
  connect(button(kReadAccessButton), &QPushButton::clicked, this,
          [this] { OnReadRecord(config::RecordKind::kAccess); });
  connect(button(kSelectPartitionButton), &QPushButton::clicked, this,
          [this] { OnLoadRecord(config::RecordKind::kPartition); });
  connect(button(kSelectAccessButton), &QPushButton::clicked, this,
          [this] { OnLoadRecord(config::RecordKind::kAccess); });
  connect(button(kLoadFileButton), &QPushButton::clicked, this, &MainDialog::OnExtensionLoad);
  connect(button(kExecuteButton), &QPushButton::clicked, this, &MainDialog::OnExtensionExecute);
}

void MainDialog::SetPortButtons(bool enabled) {
  // kPortButtonIds and kChipOperationIds are id groups; enabling works by group, never by single
  // button here.
  for (int id : kPortButtonIds) control(id)->setEnabled(enabled);
}

void MainDialog::SetChipButtons(bool enabled) {
  for (int id : kChipOperationIds) control(id)->setEnabled(enabled);
}

void MainDialog::TogglePort() {
  if (!portOpen_) {
    QComboBox* ports = combo(kPortCombo);
    // An index below zero means no port is selected, which the port list leaves after the selected
    // port disappears.
    if (ports->currentIndex() < 0) {
      prompter_.ShowMessage(this, FromUtf8(text::Say("请先选择串口")));
      return;
    }
    // Without a rate there is nothing sensible to open the port at.
    if (!ReadBaudRate()) return;
    // The item data holds the port path; the item text is only what is shown.
    const std::string path = Utf8(ports->currentData().toString());
    if (const Result<void> opened = port_->OpenPort(path, currentBaudRate_); !opened.ok()) {
      prompter_.ShowMessage(this, FromUtf8(text::Format("{}\n{}", text::Say("没有发现此串口或被占用"),
                                                        serial::DescribeOpenFailure(path, opened.error()))));
      return;
    }
    // The rate the port was really opened at is kept apart, because the baud list may change while
    // the port stays open and OnConnect must use the opened rate.
    openedBaudRate_ = currentBaudRate_;
    portOpen_ = true;
    // Rescans stop while the port is open and resume in ShowPortClosed, so the disabled list does
    // not change under an open port.
    scanner_.Pause();
    button(kOpenPortButton)->setText(Caption(kCloseCaption));
    button(kConnectButton)->setEnabled(true);
    ports->setEnabled(false);
    // The port buttons come back at once only when the connection still reports connected.
    if (connection_->IsConnected()) SetPortButtons(true);
    layout_->logPane().StartFlush(*log_);
    return;
  }
  // Closing disables the stop button, so a running attempt stops here or
  // would burst into a closed port for ever.
  if (connectionStage_ == link::ConnectionStage::kBursting) connection_->StopAttempt();
  // The stop is requested and the row reset immediately, without waiting for the port to report
  // the close.
  port_->RequestStop();
  ShowPortClosed();
}

void MainDialog::ShowPortClosed() {
  portOpen_ = false;
  scanner_.Resume();
  combo(kPortCombo)->setEnabled(true);
  SetPortButtons(false);
  button(kOpenPortButton)->setText(Caption(kOpenCaption));
}

uint32_t MainDialog::PasswordFromEdit() const {
  // The password edit is read as hexadecimal after its text is normalised.
  return text::ParseUnsigned(text::NormaliseHexText(Utf8(edit(kPasswordEdit)->text())), 16);
}

void MainDialog::OnConnect() {
  switch (connectionStage_) {
    case link::ConnectionStage::kIdle:
      // The attempt runs inside this click; the stop click is handled inside its waits.
      RunChipOperation([this] { connection_->StartAttempt(PasswordFromEdit(), openedBaudRate_); });
      break;
    // The stop click arrives during the attempt's own waits, where operationRunning_ is true, so
    // it calls StopAttempt directly rather than through RunChipOperation, which would refuse it.
    case link::ConnectionStage::kBursting: connection_->StopAttempt(); break;
    case link::ConnectionStage::kHandshaking:
    case link::ConnectionStage::kConnected:
      // Disconnecting is refused while any operation, the connect attempt itself included, is
      // still running inside a click.
      if (operationRunning_) return;
      connection_->Disconnect();
      break;
  }
}

void MainDialog::OnStageChanged(link::ConnectionStage stage) {
  connectionStage_ = stage;
  button(kConnectButton)->setText(Caption(ConnectCaption(stage)));
  // Chip buttons turn off at kIdle and on at kConnected; kBursting and kHandshaking leave them as
  // they are.
  if (stage == link::ConnectionStage::kIdle) SetChipButtons(false);
  if (stage == link::ConnectionStage::kConnected) SetChipButtons(true);
}

void MainDialog::ShowStateCaptions() {
  button(kOpenPortButton)->setText(Caption(portOpen_ ? kCloseCaption : kOpenCaption));
  button(kConnectButton)->setText(Caption(ConnectCaption(connectionStage_)));
  button(kDownloadButton)->setText(Caption(download_->running() ? kDownloadingCaption : kDownloadCaption));
}

void MainDialog::OnDownload() {
  // While a download runs the same button aborts it; this test comes before the operationRunning_
  // check, since the abort click arrives while the download holds that flag.
  if (download_->running()) {
    download_->Abort();
    return;
  }
  if (operationRunning_ || closing_) return;
  program::DownloadChoice choice;
  if (checkBox(kSpeedUpCheck)->isChecked()) {
    // The speed-up rate is parsed as decimal from the combo text only when its box is ticked;
    // otherwise the choice keeps its default.
    choice.speedUpRate = text::ParseUnsigned(Utf8(combo(kSpeedUpCombo)->currentText()), 10);
  }
  choice.partition = checkBox(kPartitionCheck)->isChecked();
  choice.access = checkBox(kAccessCheck)->isChecked();
  choice.partitionRecord = partitionRecord_;
  choice.accessRecord = accessRecord_;
  // Each row binds a tick box to its stored path and to the field of the choice it fills, so one
  // loop covers all four images.
  struct ImageRow {
    int check;
    const QString& path;
    std::optional<std::string>& chosen;
  };
  const ImageRow imageRows[] = {{kAppCheck, appPath_, choice.appPath},
                                {kStackCheck, stackPath_, choice.stackPath},
                                {kBootCheck, bootPath_, choice.bootPath},
                                {kUserDataCheck, userDataPath_, choice.userDataPath}};
  QStringList unchosen;
  // Hidden rows count by their tick alone.
  for (const ImageRow& row : imageRows) {
    if (!checkBox(row.check)->isChecked()) continue;
    row.chosen = Utf8(row.path);
    // A ticked row with no path is collected as its box label followed by the no-file caption, one
    // line per row.
    if (row.path.isEmpty()) unchosen << checkBox(row.check)->text() + u' ' + Caption(kNoFileChosen);
  }
  // Nothing ticked is tested first, so an empty selection logs a line rather than opening the
  // missing-file message.
  if (choice.NothingTicked()) {
    log_->AppendLog(text::Say("请勾选下载类型!"));
    return;
  }
  // Reading an empty path would fail without naming the row.
  if (!unchosen.isEmpty()) {
    prompter_.ShowMessage(this, unchosen.join(u'\n'));
    return;
  }
  // Every file is read and checked before the first command goes out.
  auto prepared = program::PrepareDownload(choice);
  if (!prepared) {
    prompter_.ShowMessage(this, QString::fromStdString(prepared.error().text));
    return;
  }
  auto* progress = qobject_cast<QProgressBar*>(control(kProgressBar));
  // Capturing by reference holds because the download runs to its end inside this call, while
  // prepared and progress still live.
  RunChipOperation([&] {
    download_->Run(*prepared, [progress](int position, uint32_t, uint32_t) {
      // Only the first value drives the bar, clamped into 0..100: 130 shows as 100 and -5 as 0.
      progress->setValue(std::clamp(position, 0, 100));
    });
  });
}

QString MainDialog::RecordFolder() {
  const QString executableFolder = QCoreApplication::applicationDirPath();
  const QFileInfo folder(executableFolder);
  // The executable's folder is used only when it is a writable folder; otherwise the process's
  // current folder is.
  if (folder.isDir() && folder.isWritable()) return executableFolder;
  return QDir::currentPath();
}

void MainDialog::OnReadRecord(config::RecordKind kind) {
  RunChipOperation([&] {
    const QString folder = RecordFolder();
    const std::string_view name =
        kind == config::RecordKind::kPartition ? config::kPartitionFileName : config::kAccessFileName;
    const QString path = QDir(folder).filePath(FromUtf8(name));
    // When the read does not report kOk nothing is logged here and no editor opens.
    if (config::ReadRecordToFile(*link_, kind, Utf8(path)) != config::ReadRecordResult::kOk) return;
    // An installed program's folder is not writable: say where the file went.
    if (folder != QCoreApplication::applicationDirPath()) {
      log_->AppendLog(text::Format("程序目录不可写, 文件写入: {}", Utf8(QDir::toNativeSeparators(path))));
    }
    auto opened = prompter_.OpenInEditor(path);
    // A failure to open the editor is only logged; the file stays written.
    if (!opened) log_->AppendLog(opened.error().text);
  });
}

void MainDialog::OnLoadRecord(config::RecordKind kind) {
  const bool partition = kind == config::RecordKind::kPartition;
  const QString path = prompter_.AskOpenFile(this, kConfigFiles);
  if (path.isEmpty()) return;
  // The path edit shows the chosen file even when the read below fails.
  edit(partition ? kPartitionPathEdit : kAccessPathEdit)->setText(path);
  auto bytes = text::ReadFile(Utf8(path));
  if (!bytes) {
    // For the access kind an unreadable file returns without a message.
    if (partition) prompter_.ShowMessage(this, QStringLiteral("file open fail"));
    return;
  }
  std::vector<uint8_t>& record = partition ? partitionRecord_ : accessRecord_;
  auto loaded = config::LoadRecordFile(*bytes, kind);
  if (!loaded) {
    // A missing marker clears the stored record, so the download sends none; any other load error
    // keeps the record loaded before.
    if (config::IsMarkerMissing(loaded.error())) record.clear();
    log_->AppendLog(loaded.error().text);
    return;
  }
  record = std::move(*loaded);
}

void MainDialog::OnExtensionLoad() {
  const QString path = prompter_.AskOpenFile(this, kConfigFiles);
  if (path.isEmpty()) return;
  // The path is kept before the read, while loadedData_ keeps what an earlier load gave if this
  // one fails.
  extensionFilePath_ = path;
  edit(kLoadPathEdit)->setText(path);
  auto bytes = text::ReadFile(Utf8(path));
  if (!bytes) {
    prompter_.ShowMessage(this, FromUtf8(text::Say("请选择传输文件")));
    return;
  }
  auto loaded = tools::ParseLoadFile(*bytes);
  if (!loaded) {
    log_->AppendLog(loaded.error().text);
    return;
  }
  loadedData_ = std::move(*loaded);
}

void MainDialog::OnExtensionExecute() {
  RunChipOperation([this] {
    // The boxes as they are, whatever their enabled state.
    tools::ExtensionBoxTexts boxes;
    // Option and page are passed as list indexes; the other boxes go as raw text for
    // ParseExtensionBoxes to check.
    boxes.option = combo(kOptionCombo)->currentIndex();
    boxes.addressText = Utf8(edit(kAddressEdit)->text());
    boxes.dataText = Utf8(edit(kDataEdit)->text());
    boxes.lengthText = Utf8(edit(kLengthEdit)->text());
    boxes.pageIndex = combo(kPageCombo)->currentIndex();
    boxes.loaded = loadedData_;
    const tools::ExtensionParse parsed = tools::ParseExtensionBoxes(boxes);
    // A refused parse is only logged and nothing reaches the chip.
    if (const tools::ExtensionRefusal* refusal = parsed.refusal()) {
      tools::LogRefusal(*refusal, *log_);
      return;
    }
    // The lock question is handed to ExecuteExtension as a callback, so that call decides whether
    // to ask.
    const tools::ConfirmLock confirm = [this] {
      return prompter_.AskConfirm(this, Caption(tools::kLockQuestion), QString::fromUtf8(tools::kLockCaption));
    };
    // A fresh boot loader is built for each execution over the shared link.
    link::BootLoader loader(*link_);
    const tools::ExtensionResult result = tools::ExecuteExtension(loader, *parsed.request(), *log_, confirm);
    // A reported written count replaces the length box and a reported register value replaces the
    // data box; each is shown only when present.
    if (result.writtenCount) edit(kLengthEdit)->setText(QString::fromStdString(std::to_string(*result.writtenCount)));
    if (result.registerValue) {
      edit(kDataEdit)->setText(QString::fromStdString(tools::RegisterValueText(*result.registerValue)));
    }
  });
}

void MainDialog::closeEvent(QCloseEvent* event) {
  // A stray Esc or click on the close box must not cut a download short. The
  // operation waits below this question and goes on once it is answered.
  if (operationRunning_ && !closing_) {
    // The question runs a nested event loop, so a second close arriving while it is shown is
    // ignored instead of asking twice.
    if (askingToStop_) {
      event->ignore();
      return;
    }
    askingToStop_ = true;
    const bool stop = prompter_.AskConfirm(this, Caption(kStopQuestion), QString::fromUtf8(kMessageTitle));
    askingToStop_ = false;
    if (!stop) {
      event->ignore();
      return;
    }
  }
  // An operation waiting inside a click ends at once: the download is
  // aborted, the bursts stop, every wait sees the port gone. No command goes out.
  closing_ = true;
  // The download is aborted and the bursts stopped before the port is marked closing and asked to
  // stop, so the waits inside a running click end.
  if (download_->running()) download_->Abort();
  if (connectionStage_ == link::ConnectionStage::kBursting) connection_->StopAttempt();
  port_->SetClosing();
  port_->RequestStop();
  event->accept();
}

}  // namespace corvel::app
