#include "app/station_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "app/utf8_text.h"
#include "text/message.h"

namespace corvel::app {

namespace {

constexpr text::Message<> kStartCaption = "开始";
constexpr text::Message<> kStopCaption = "停止";
constexpr text::Message<int, int> kCounters = "通过 {} / 失败 {}";

// The smallest text a tile shows; anything smaller is not read from a metre.
constexpr int kMinTextPx = 11;
// The state's words give way to the lines under them only down to this.
constexpr int kMinStatePx = 20;
// Pixels between tiles, so that two tiles of one colour still read as two.
constexpr int kTileSpacingPx = 6;
// The tile's width to height that the columns are chosen for: wide enough
// for the state's words on one line, high enough for the lines under them.
constexpr double kTileAspect = 1.4;

text::Message<> StateWord(TileState state) {
  switch (state) {
    case TileState::kWaiting: return "等待芯片";
    case TileState::kWorking: return "正在烧录";
    case TileState::kPassed: return "通过";
    case TileState::kFailed: return "失败";
    case TileState::kWaitingForStore: return "等待记录库";
    case TileState::kAdapterMissing: return "适配器未连接";
    case TileState::kStopped: return "已停止";
  }
  return "等待芯片";
}

std::string Utf8(const QString& text) { return text.toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  // Port names and reasons come from outside; they are never markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFont PixelFont(const QFont& family, int px, bool bold = false) {
  QFont font = family;
  font.setPixelSize(std::max(px, 1));
  font.setBold(bold);
  return font;
}

// The largest pixel size up to `most` at which `text` fits `width` on one line.
int FittingPixelSize(const QFont& family, const QString& text, int most, int width, bool bold) {
  int px = std::max(most, kMinTextPx);
  while (px > kMinTextPx && QFontMetrics(PixelFont(family, px, bold)).horizontalAdvance(text) > width) {
    px = std::max(kMinTextPx, px * 9 / 10);
  }
  return px;
}

}  // namespace

QColor TileColor(TileState state) {
  switch (state) {
    case TileState::kWaiting: return QColor(0x61, 0x61, 0x61);
    case TileState::kWorking: return QColor(0x15, 0x65, 0xC0);
    case TileState::kPassed: return QColor(0x2E, 0x7D, 0x32);
    case TileState::kFailed: return QColor(0xC6, 0x28, 0x28);
    case TileState::kWaitingForStore: return QColor(0xFF, 0x8F, 0x00);
    case TileState::kAdapterMissing: return QColor(0x21, 0x21, 0x21);
    case TileState::kStopped: return QColor(0x9E, 0x9E, 0x9E);
  }
  return QColor(0x61, 0x61, 0x61);
}

QColor TileTextColor(TileState state) {
  return state == TileState::kWaitingForStore ? QColor(Qt::black) : QColor(Qt::white);
}

int TileColumns(int count, QSize area) {
  count = std::clamp(count, 1, StationView::kMaxPorts);
  if (area.width() <= 0 || area.height() <= 0) area = QSize(16, 9);
  int best = 1;
  double bestSize = -1;
  for (int columns = 1; columns <= count; ++columns) {
    const int rows = (count + columns - 1) / columns;
    // A tile of kTileAspect as large as fits in the cell; on a tie the
    // fewer columns win, which leaves fewer cells empty.
    const double size = std::min(static_cast<double>(area.width()) / columns,
                                 kTileAspect * area.height() / rows);
    if (size > bestSize) {
      bestSize = size;
      best = columns;
    }
  }
  return best;
}

// One port's tile. Its children are placed by hand: a layout would let a
// long reason grow the tile, and every tile has to stay the same size.
class StationTile : public QWidget {
 public:
  explicit StationTile(QWidget* parent) : QWidget(parent) {
    port_ = MakeLabel(this, "port");
    adapter_ = MakeLabel(this, "adapter");
    state_ = MakeLabel(this, "state");
    lineOne_ = MakeLabel(this, "detail");
    lineTwo_ = MakeLabel(this, "advice");
    serial_ = MakeLabel(this, "serial");
    counters_ = MakeLabel(this, "counters");
    for (QLabel* centred : {state_, lineOne_, lineTwo_, serial_, counters_}) centred->setAlignment(Qt::AlignCenter);
    lineOne_->setWordWrap(true);
    lineTwo_->setWordWrap(true);
    port_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    adapter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid white; background: #0D47A1; color: white; }"
        "QProgressBar::chunk { background: #42A5F5; }"));
    Render();
  }

  const TileView& view() const { return view_; }

  void Show(const TileView& view) {
    view_ = view;
    Render();
  }

  // Says the view again in the language chosen now.
  void Render() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, TileTextColor(view_.state));
    setPalette(colours);
    port_->setText(view_.port);
    adapterText_ = view_.adapter;
    state_->setText(FromUtf8(text::Say(StateWord(view_.state))));
    QString one, two, serial;
    bool bar = false;
    switch (view_.state) {
      case TileState::kWorking:
        one = view_.detail;
        bar = view_.percent >= 0;
        break;
      case TileState::kPassed:
        if (!view_.number.isEmpty()) one = FromUtf8(text::Format("板号 {}", Utf8(view_.number)));
        break;
      case TileState::kFailed:
        one = view_.detail;
        two = view_.advice;
        break;
      case TileState::kWaitingForStore:
      case TileState::kAdapterMissing:
        one = view_.detail;
        break;
      case TileState::kWaiting:
      case TileState::kStopped:
        break;
    }
    if ((view_.state == TileState::kPassed || view_.state == TileState::kFailed) && !view_.serial.isEmpty()) {
      serial = FromUtf8(text::Format("序列号 {}", Utf8(view_.serial)));
    }
    lineOne_->setText(one);
    lineTwo_->setText(two);
    serial_->setText(serial);
    bar_->setValue(std::clamp(view_.percent, 0, 100));
    showBar_ = bar;
    counters_->setText(FromUtf8(text::Format(kCounters, view_.passed, view_.failed)));
    Arrange();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), TileColor(view_.state));
  }

  void resizeEvent(QResizeEvent*) override { Arrange(); }

 private:
  // Font sizes follow the tile's height (a twelfth of it is one unit), and
  // the state's words shrink only as far as they must to fit the width.
  void Arrange() {
    const int width = this->width();
    const int height = this->height();
    if (width <= 0 || height <= 0) return;
    const int margin = std::max(3, std::min(width, height) / 25);
    const int inner = std::max(1, width - 2 * margin);
    const double unit = height / 12.0;
    const QFont family = font();

    const int topPx = std::clamp(static_cast<int>(unit), kMinTextPx, 40);
    const int detailPx = std::clamp(static_cast<int>(unit * 1.1), kMinTextPx, 40);
    port_->setFont(PixelFont(family, topPx, true));
    adapter_->setFont(PixelFont(family, std::max(kMinTextPx, topPx * 3 / 4)));
    for (QLabel* line : {lineOne_, lineTwo_, serial_}) line->setFont(PixelFont(family, detailPx));
    counters_->setFont(PixelFont(family, topPx));
    bar_->setFont(PixelFont(family, std::max(kMinTextPx, detailPx * 4 / 5)));

    const int topHeight = port_->fontMetrics().height();
    const int portWidth = std::min(inner, port_->fontMetrics().horizontalAdvance(port_->text()) + 2);
    port_->setGeometry(margin, margin, portWidth, topHeight);
    const int adapterWidth = std::max(0, inner - portWidth - margin);
    adapter_->setText(adapter_->fontMetrics().elidedText(adapterText_, Qt::ElideRight, adapterWidth));
    adapter_->setGeometry(width - margin - adapterWidth, margin, adapterWidth, topHeight);

    const int counterHeight = counters_->fontMetrics().height();
    const int bottom = height - margin - counterHeight;
    counters_->setGeometry(margin, bottom, inner, counterHeight);

    // The middle: the state, then what goes with it, centred in the room
    // between the top line and the counters; what does not fit is cut at
    // the bottom, never the state itself.
    const int lineHeight = lineOne_->fontMetrics().height();
    const int gap = lineHeight / 4;
    const auto wrapped = [&](QLabel* label) {
      if (label->text().isEmpty()) return 0;
      return std::min(2 * lineHeight, label->heightForWidth(inner));
    };
    const int top = margin + topHeight;
    const int under = wrapped(lineOne_) + (showBar_ ? lineHeight : 0) + wrapped(lineTwo_) +
                      (serial_->text().isEmpty() ? 0 : lineHeight) + 4 * gap;
    // The state's words take what the lines under them leave, up to their
    // share of the height, so that a failure's reason and advice still fit.
    const QFontMetrics reference(PixelFont(family, 100, true));
    const int stateRoom = (bottom - top - under) * 100 / std::max(1, reference.height());
    const int statePx =
        FittingPixelSize(family, state_->text(), std::min(static_cast<int>(unit * 2.8), std::max(stateRoom, kMinStatePx)), inner, true);
    state_->setFont(PixelFont(family, statePx, true));
    struct Piece {
      QWidget* widget;
      int height;
    };
    const Piece pieces[] = {
        {state_, state_->fontMetrics().height()},
        {lineOne_, wrapped(lineOne_)},
        {bar_, showBar_ ? lineHeight : 0},
        {lineTwo_, wrapped(lineTwo_)},
        {serial_, serial_->text().isEmpty() ? 0 : lineHeight},
    };
    int total = -gap;
    for (const Piece& piece : pieces) total += piece.height > 0 ? piece.height + gap : 0;
    int y = top + std::max(0, (bottom - top - total) / 2);
    for (const Piece& piece : pieces) {
      const int room = std::max(0, bottom - y);
      const int shown = std::min(piece.height, room);
      piece.widget->setVisible(shown > 0);
      if (shown <= 0) continue;
      piece.widget->setGeometry(margin, y, inner, shown);
      y += shown + gap;
    }
  }

  TileView view_;
  QString adapterText_;
  bool showBar_ = false;
  QLabel* port_;
  QLabel* adapter_;
  QLabel* state_;
  QLabel* lineOne_;
  QLabel* lineTwo_;
  QLabel* serial_;
  QLabel* counters_;
  QProgressBar* bar_;
};

StationView::StationView(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kTileSpacingPx, kTileSpacingPx, kTileSpacingPx, kTileSpacingPx);
  layout_->setSpacing(kTileSpacingPx);

  const QFont family = font();
  auto* header = new QHBoxLayout;
  header->setSpacing(24);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  recipeLabel_ = MakeLabel(this, "recipe");
  recipeLabel_->setFont(PixelFont(family, 20, true));
  databaseLabel_ = MakeLabel(this, "database");
  databaseLabel_->setFont(PixelFont(family, 15));
  // A long recipe name or database address is cut rather than pushing the
  // totals and the buttons off the screen.
  for (QLabel* name : {recipeLabel_, databaseLabel_}) {
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
  }
  header->addLayout(names, 1);
  // The totals are what the line watches; the yield and the rate, for
  // whoever runs it, stand smaller one above the other.
  totalsLabel_ = MakeLabel(this, "totals");
  totalsLabel_->setFont(PixelFont(family, 24, true));
  header->addWidget(totalsLabel_);
  auto* figures = new QVBoxLayout;
  figures->setSpacing(2);
  yieldLabel_ = MakeLabel(this, "yield");
  rateLabel_ = MakeLabel(this, "rate");
  for (QLabel* figure : {yieldLabel_, rateLabel_}) {
    figure->setFont(PixelFont(family, 16, true));
    figures->addWidget(figure);
  }
  header->addLayout(figures);
  startButton_ = new QPushButton(this);
  stopButton_ = new QPushButton(this);
  startButton_->setObjectName(QStringLiteral("start"));
  stopButton_->setObjectName(QStringLiteral("stop"));
  for (QPushButton* button : {startButton_, stopButton_}) {
    button->setFont(PixelFont(family, 22, true));
    button->setMinimumSize(110, 44);
    header->addWidget(button);
  }
  connect(startButton_, &QPushButton::clicked, this, &StationView::startClicked);
  connect(stopButton_, &QPushButton::clicked, this, &StationView::stopClicked);
  layout_->addLayout(header);

  grid_ = new QWidget(this);
  grid_->setObjectName(QStringLiteral("tiles"));
  grid_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  grid_->installEventFilter(this);
  layout_->addWidget(grid_, 1);

  RenderHeader();
  SetPortCount(1);
}

void StationView::SetPortCount(int count) {
  count = std::clamp(count, 1, kMaxPorts);
  while (static_cast<int>(tiles_.size()) > count) {
    delete tiles_.back();
    tiles_.pop_back();
  }
  while (static_cast<int>(tiles_.size()) < count) {
    auto* tile = new StationTile(grid_);
    tile->setObjectName(QStringLiteral("tile%1").arg(tiles_.size()));
    tile->show();
    tiles_.push_back(tile);
  }
  PlaceTiles();
}

void StationView::ShowTile(int index, const TileView& view) {
  if (index < 0 || index >= static_cast<int>(tiles_.size())) return;
  tiles_[static_cast<size_t>(index)]->Show(view);
}

void StationView::ShowHeader(const HeaderView& view) {
  header_ = view;
  RenderHeader();
}

void StationView::Retranslate() {
  RenderHeader();
  for (StationTile* tile : tiles_) tile->Render();
}

QWidget* StationView::tile(int index) const {
  if (index < 0 || index >= static_cast<int>(tiles_.size())) return nullptr;
  return tiles_[static_cast<size_t>(index)];
}

QPushButton* StationView::startButton() const { return startButton_; }
QPushButton* StationView::stopButton() const { return stopButton_; }

bool StationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::Resize) PlaceTiles();
  return QWidget::eventFilter(watched, event);
}

void StationView::RenderHeader() {
  const HeaderView& h = header_;
  if (h.recipe.isEmpty()) {
    recipeLabel_->clear();
  } else if (h.sha.isEmpty()) {
    recipeLabel_->setText(FromUtf8(text::Format("配方 {}", Utf8(h.recipe))));
  } else {
    recipeLabel_->setText(FromUtf8(text::Format("配方 {} (SHA-256 {})", Utf8(h.recipe), Utf8(h.sha))));
  }
  if (h.database.isEmpty()) {
    databaseLabel_->clear();
  } else {
    databaseLabel_->setText(FromUtf8(text::Format("记录库 {}", Utf8(h.database))));
  }
  totalsLabel_->setText(FromUtf8(text::Format(kCounters, h.passed, h.failed)));
  // A NaN fails both comparisons and reads as not known.
  yieldLabel_->setText(h.firstPassYield >= 0 ? FromUtf8(text::Format("首次通过率 {:.1f}%", h.firstPassYield * 100))
                                             : FromUtf8(text::Say("首次通过率: 尚无芯片")));
  rateLabel_->setText(h.perHour >= 0 ? FromUtf8(text::Format("每小时 {:.0f} 块", h.perHour))
                                     : FromUtf8(text::Say("每小时块数: 尚未可知")));
  startButton_->setText(FromUtf8(text::Say(kStartCaption)));
  stopButton_->setText(FromUtf8(text::Say(kStopCaption)));
  startButton_->setEnabled(!h.running);
  stopButton_->setEnabled(h.running);
}

void StationView::PlaceTiles() {
  const int count = static_cast<int>(tiles_.size());
  if (count == 0) return;
  const QSize area = grid_->size();
  const int columns = TileColumns(count, area);
  const int rows = (count + columns - 1) / columns;
  // Every tile the same size; the odd pixels left over stay at the edges.
  const int width = std::max(0, (area.width() - (columns - 1) * kTileSpacingPx) / columns);
  const int height = std::max(0, (area.height() - (rows - 1) * kTileSpacingPx) / rows);
  for (int i = 0; i < count; ++i) {
    const int column = i % columns;
    const int row = i / columns;
    tiles_[static_cast<size_t>(i)]->setGeometry(column * (width + kTileSpacingPx), row * (height + kTileSpacingPx),
                                                width, height);
  }
}

}  // namespace corvel::app
