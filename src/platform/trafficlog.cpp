// The traffic log window and the table model behind it.
#include "trafficlog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>

#include "file_io.h"
#include "utility.h"

namespace {

// Keeps captured frames in a bounded deque and shows them in a table that catches up on a timer.
// Appending a line or setting a status changes the deque at once and starts the timer if the
// window is visible; a tick publishes the changes, and a tick that finds none stops it. Saving and
// reading lines go to the deque directly, so they include lines the table has not shown yet. The
// window is created on first need and only under a QApplication. Since widgets are touched
// throughout, calls belong on the user-interface thread.
struct Line {
  qint64 wallMs = 0;
  bool outgoing = false;
  // Kept as a pointer, unlike the copied bytes, crc and status: the string must stay valid for as
  // long as the line is held.
  const char *order = "";
  int frameLength = 0;
  QByteArray bytes;
  QString crc;
  QString status;
};

// kColumns must stay last: it sizes the header and width tables and bounds the loops. A new column
// also needs its case in Cell.
enum Column { kTime, kDirection, kOrder, kLength, kBytes, kCrc, kStatus, kColumns };
const char *const kHeaders[kColumns] = {"Time",  "Direction", "Order code", "Length",
                                        "Bytes", "CRC",       "Status"};

// wallMs counts from the UTC epoch, but a QDateTime made this way is in local time, so both the
// table and the saved text show local time.
QString TimeText(qint64 wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString Cell(const Line &line, int column) {
  switch (column) {
    case kTime:
      return TimeText(line.wallMs);
    case kDirection:
      return line.outgoing ? QStringLiteral("request") : QStringLiteral("reply");
    case kOrder:
      return QString::fromLatin1(line.order);
    case kLength:
      return QString::number(line.frameLength);
    case kBytes:
      // Bytes 0x01 0xAB become "01 AB".
      return QString::fromLatin1(line.bytes.toHex(' ').toUpper());
    case kCrc:
      return line.crc;
    case kStatus:
      return line.status;
  }
  return {};
}

// Lines live here; the view is told of them at display rate, so a fast link costs
// one copy of the frame per line and no drawing per line.
class TrafficModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex &parent = {}) const override {
    // Reports the published count, not the deque's size, so the view never meets rows it was not
    // told of. A valid parent has no children in a flat table.
    return parent.isValid() ? 0 : shown_;
  }
  int columnCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex &index, int role) const override {
    // shown_ never exceeds lines_.size(): append does not shrink the deque and clear resets both,
    // so a row below shown_ can be indexed.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_) return {};
    return Cell(lines_[static_cast<size_t>(index.row())], index.column());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= kColumns)
      return {};
    return QString::fromLatin1(kHeaders[section]);
  }

  void append(Line line) {
    lines_.push_back(std::move(line));
    // With 10000 lines held, the next push makes 10001 and the oldest goes, bringing the size back
    // to 10000.
    if (lines_.size() > TRAFFIC_LOG_CAPACITY) lines_.pop_front();
    changed_ = true;
  }
  // Searches from the newest line back, passing over requests. The pointer is good only until that
  // line is dropped by append or clear.
  Line *lastReply() {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (!it->outgoing) return &*it;
    return nullptr;
  }
  void markChanged() { changed_ = true; }
  void clear() {
    beginResetModel();
    lines_.clear();
    shown_ = 0;
    changed_ = false;
    endResetModel();
  }
  // Brings the view up to date; true when there was something new.
  bool publish() {
    if (!changed_) return false;
    // A full reset covers new lines, lines dropped at the front and edited statuses alike. shown_
    // must change between begin and end, where the view expects the row count to move.
    beginResetModel();
    shown_ = static_cast<int>(lines_.size());
    changed_ = false;
    endResetModel();
    return true;
  }
  const std::deque<Line> &lines() const { return lines_; }

 private:
  std::deque<Line> lines_;
  int shown_ = 0;
  bool changed_ = false;
};

class TrafficWindow : public QWidget {
 public:
  TrafficWindow() {
    setObjectName(QStringLiteral("Traffic log"));
    setWindowTitle(QStringLiteral("Traffic log"));
    setAccessibleName(QStringLiteral("Traffic log"));
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    pause_ = new QCheckBox(QStringLiteral("Pause"), this);
    pause_->setAccessibleName(QStringLiteral("Pause"));
    auto *clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setAccessibleName(QStringLiteral("Clear"));
    auto *save = new QPushButton(QStringLiteral("Save as text..."), this);
    save->setAccessibleName(QStringLiteral("Save as text..."));
    count_ = new QLabel(this);
    count_->setAccessibleName(QStringLiteral("Lines"));
    bar->addWidget(pause_);
    bar->addWidget(clear);
    bar->addWidget(save);
    bar->addStretch(1);
    bar->addWidget(count_);
    layout->addLayout(bar);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("lines"));
    view_->setAccessibleName(QStringLiteral("Requests and replies"));
    view_->setModel(&model_);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setWordWrap(false);
    QFont mono = view_->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    view_->setFont(mono);
    const int widths[kColumns] = {178, 66, 146, 52, 300, 112, 200};
    for (int c = 0; c < kColumns; ++c) view_->setColumnWidth(c, widths[c]);
    layout->addWidget(view_);
    resize(980, 420);

    QObject::connect(clear, &QPushButton::clicked, this, [this] {
      model_.clear();
      // Clearing leaves the model unchanged as far as publish can tell, so no tick would update
      // the label.
      showCount();
    });
    QObject::connect(save, &QPushButton::clicked, this, [this] {
      if (saveRequested_) saveRequested_();
    });
    // 33 ms is about 30 updates a second.
    refresh_.setInterval(33);
    QObject::connect(&refresh_, &QTimer::timeout, this, [this] { publish(); });
    showCount();
  }

  TrafficModel &model() { return model_; }
  bool paused() const { return pause_->isChecked(); }
  void scheduleRefresh() {
    // A running timer is left alone: restarting it for each line would keep putting off the tick
    // on a busy link. While hidden, lines gather without a timer.
    if (!refresh_.isActive() && isVisible()) refresh_.start();
  }
  // Timer tick: 50 lines arriving within one interval cost one reset, one scroll and one label
  // update.
  void publish() {
    if (!model_.publish()) {
      refresh_.stop();  // nothing new: no timer runs while the link is quiet
      return;
    }
    view_->scrollToBottom();
    showCount();
  }
  void (*closed_)(void) = nullptr;
  void (*saveRequested_)(void) = nullptr;

 protected:
  // Closing only hides the window, so its lines and handlers survive for the next show.
  // TrafficLog_Hide sends no close event, so closed_ is not called for it.
  void closeEvent(QCloseEvent *event) override {
    event->accept();
    refresh_.stop();
    if (closed_) closed_();
  }
  // Picks up whatever was appended while the window was hidden.
  void showEvent(QShowEvent *) override { scheduleRefresh(); }

 private:
  void showCount() {
    count_->setText(QStringLiteral("%1 lines (last %2 kept)")
                        .arg(model_.lines().size())
                        .arg(TRAFFIC_LOG_CAPACITY));
  }

  TrafficModel model_;
  QTableView *view_;
  QCheckBox *pause_;
  QLabel *count_;
  QTimer refresh_;
};

// Turns null by itself if the widget is deleted; Window would then make a new, empty one without
// handlers.
QPointer<TrafficWindow> g_window;

TrafficWindow *Window() {
  // Widgets need a QApplication. With none, or just a QCoreApplication, the result is null and
  // callers must check for it.
  if (!g_window && qobject_cast<QApplication *>(QCoreApplication::instance()))
    g_window = new TrafficWindow;
  return g_window;
}

}  // namespace

int TrafficLog_Append(const TrafficLine *line) {
  TrafficWindow *w = Window();
  if (w == nullptr || line == nullptr) return 0;
  // Lines arriving during a pause are dropped, not held back; the count returned is unchanged.
  if (w->paused()) return static_cast<int>(w->model().lines().size());
  Line l;
  l.wallMs = line->wallMs;
  l.outgoing = line->outgoing != 0;
  l.order = line->order ? line->order : "";
  l.frameLength = line->frameLength;
  // Copies the bytes, so the caller may reuse its buffer after the call.
  if (line->bytes != nullptr && line->byteCount > 0)
    l.bytes = QByteArray(reinterpret_cast<const char *>(line->bytes), line->byteCount);
  l.crc = QString::fromLatin1(line->crc ? line->crc : "");
  l.status = QString::fromLatin1(line->status ? line->status : "");
  w->model().append(std::move(l));
  w->scheduleRefresh();
  return static_cast<int>(w->model().lines().size());
}

void TrafficLog_SetLastStatus(const char *status) {
  TrafficWindow *w = Window();
  if (w == nullptr || status == nullptr || status[0] == '\0') return;
  Line *reply = w->model().lastReply();
  // Only the newest reply is considered: if it already has a status, older replies without one
  // stay as they are. With reply A, then request B, the text goes to A.
  if (reply == nullptr || !reply->status.isEmpty()) return;
  reply->status = QString::fromLatin1(status);
  w->model().markChanged();
  w->scheduleRefresh();
}

int TrafficLog_Show(void) {
  TrafficWindow *w = Window();
  if (w == nullptr) return -1;
  w->show();
  w->raise();
  return 0;
}

int TrafficLog_Hide(void) {
  // Tests g_window instead of calling Window, so hiding does not create a window.
  if (g_window) g_window->hide();
  return 0;
}

int TrafficLog_Visible(void) { return g_window && g_window->isVisible() ? 1 : 0; }

void TrafficLog_Clear(void) {
  if (g_window) g_window->model().clear();
}

void TrafficLog_SetHandlers(void (*closed)(void), void (*saveRequested)(void)) {
  // Creates the window if needed, so handlers can be set before the first show. Both are replaced
  // together; a null one is simply not called.
  if (TrafficWindow *w = Window()) {
    w->closed_ = closed;
    w->saveRequested_ = saveRequested;
  }
}

int TrafficLog_Count(void) {
  return g_window ? static_cast<int>(g_window->model().lines().size()) : 0;
}

namespace {
QString LineText(const Line &line) {
  QStringList cells;
  // An empty cell still takes its place: a request with no CRC leaves four spaces between its
  // bytes and status.
  for (int c = 0; c < kColumns; ++c) cells << Cell(line, c);
  return cells.join(QStringLiteral("  "));
}
}  // namespace

// Index 0 is the oldest line held, so once the log is full each new line shifts the indexes down
// by one. Text too long for the buffer is cut.
int TrafficLog_LineText(int index, char *buffer, size_t size) {
  if (!g_window || index < 0 || index >= TrafficLog_Count() || buffer == nullptr) return 0;
  CopyText(buffer, size,
           LineText(g_window->model().lines()[static_cast<size_t>(index)]).toUtf8().constData());
  return 1;
}

int TrafficLog_SaveText(const char *path, char *error, size_t errorSize) {
  QByteArray text;
  QStringList header;
  for (const char *h : kHeaders) header << QString::fromLatin1(h);
  // The whole text is built in memory and handed over in one call. Without a window the result is
  // just this header line.
  text += header.join(QStringLiteral("  ")).toUtf8() + '\n';
  if (g_window) {
    for (const Line &line : g_window->model().lines()) text += LineText(line).toUtf8() + '\n';
  }
  std::string reason;
  if (ReplaceWholeFile(path, std::string(text.constData(), static_cast<size_t>(text.size())),
                       &reason))
    return 1;
  CopyText(error, errorSize, reason.c_str());
  return 0;
}
