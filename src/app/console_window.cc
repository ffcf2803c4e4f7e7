/*
 * Builds the console window over an EndpointProgram, from fixed-position labels, edit boxes and
 * buttons, with Save and the URL copy wired to the program. The boxes start with built-in defaults
 * and are then overwritten with the stored settings. A timer, started once a status source is
 * given, re-reads that source every kStatusRefreshMs and shows it beside the endpoint's state.
 * OnRawRequest and OnMessage may run on any thread: they convert the text there, then post the
 * widget update to the window's thread as a queued call.
 */
#include "app/console_window.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMetaObject>
#include <QStringDecoder>

#include "net/requesters.h"
#include "text/code_page.h"

namespace qf {
namespace {

// Text goes to UTF-8, then to a QString.
QString FromText(const Text& text) { return QString::fromStdString(ToUtf8(text)); }
// Used for the Token and the search word; the welcome text goes through ToTypedText instead.
Text ToText(const QString& text) { return FromUtf8(text.toStdString()); }
// The welcome text keeps what code page 936 lacks (an emoji): the file can hold it.
Text ToTypedText(const QString& text) { return FromUtf8KeepingAll(text.toStdString()); }

// WeChat's requests are UTF-8, which read as code page 936 would show its Chinese garbled; bytes
// that are not UTF-8 are shown as code page 936 text.
QString RequestAsShown(std::string_view bytes) {
  // A fresh decoder on each call, so hasError reflects only these bytes.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // A single invalid sequence anywhere sends the whole request through FromText, so the view never
  // mixes the two readings.
  return utf8.hasError() ? FromText(Text(bytes)) : text;
}

// The label is a child of `parent`, which deletes it. It is returned so the caller can adjust it
// further, as with setWordWrap.
QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(x, y, w, h);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setAutoFillBackground(false);
  return label;
}

// `if constexpr` picks setText or setPlainText when compiling, since the two box classes name
// their setters differently. Any Box other than QLineEdit takes the setPlainText branch.
template <typename Box>
Box* Edit(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* box = new Box(parent);
  box->setObjectName(QString::fromUtf8(name));
  box->setGeometry(x, y, w, h);
  if constexpr (std::is_same_v<Box, QLineEdit>) {
    box->setText(QString::fromUtf8(text));
  } else {
    box->setPlainText(QString::fromUtf8(text));
  }
  return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int h) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(x, y, w, h);
  return button;
}

// An OK box with no icon and the toolkit's default title.
void Tell(QWidget* parent, const QString& text) {
  // exec runs a local event loop and blocks the caller until the box is dismissed.
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                  parent);
  box.exec();
}

}  // namespace

// Every widget is a child of the window and is deleted with it; the members keep plain pointers to
// them.
ConsoleWindow::ConsoleWindow(EndpointProgram& program) : program_(program) {
  setObjectName("Quillfern");
  setWindowTitle("Quillfern");
  setGeometry(50, 50, 568, 361);

  Label(this, "透明标签1", "Token：", 24, 8, 48, 32);
  tokenBox_ = Edit<QLineEdit>(this, "编辑框_Token", "qfwxgz", 72, 8, 144, 32);
  Label(this, "透明标签5", "搜索词：", 224, 8, 48, 40);
  searchWordBox_ = Edit<QLineEdit>(this, "编辑框_搜索词", "搜", 280, 0, 80, 40);
  Label(this, "透明标签7", "填搜索词响应慢，容易出现错误", 368, 8, 176, 32)->setWordWrap(true);
  Label(this, "透明标签4", "关注回复：", 16, 48, 56, 32);
  welcomeBox_ = Edit<QPlainTextEdit>(this, "编辑框_关注回复", "欢迎关注！", 72, 56, 272, 64);
  connect(Button(this, "按钮2", "保存", 448, 80, 72, 40), &QPushButton::clicked, this,
          &ConsoleWindow::Save);
  Label(this, "透明标签6", "微信公众号后台URL", 8, 128, 112, 32);
  connect(Button(this, "按钮3", "复制URL", 128, 128, 96, 32), &QPushButton::clicked, this,
          &ConsoleWindow::CopyEndpointUrl);
  messageView_ = Edit<QLineEdit>(this, "编辑框1", "", 360, 128, 184, 48);
  requestView_ = Edit<QPlainTextEdit>(this, "编辑框3", "", 8, 192, 544, 136);
  requestView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The state line starts empty; only RefreshStatus sets its text.
  serverState_ = Label(this, "服务器1", "", 8, 334, 544, 24);
  // The timer is made here but not started, so without a status source the line changes only
  // through ShowServerState.
  statusTimer_ = new QTimer(this);
  connect(statusTimer_, &QTimer::timeout, this, &ConsoleWindow::RefreshStatus);

  // Read last, so the stored values replace the defaults typed into the boxes above.
  const Settings shown = program_.store().ShowStoredSettings();
  tokenBox_->setText(FromText(shown.token));
  welcomeBox_->setPlainText(FromText(shown.welcomeText));
  searchWordBox_->setText(FromText(shown.searchWord));
}

void ConsoleWindow::ShowServerState(const std::string& state) {
  // Kept so that every timer refresh can put the state back at the front of the line.
  state_ = state;
  RefreshStatus();
}

void ConsoleWindow::SetStatusSource(std::function<StatusReport()> source) {
  statusSource_ = std::move(source);
  // start restarts a running timer, so a second call replaces the source and begins a new
  // interval.
  statusTimer_->start(kStatusRefreshMs);
  RefreshStatus();
}

void ConsoleWindow::RefreshStatus() {
  if (!statusSource_) {
    serverState_->setText(QString::fromStdString(state_));
    return;
  }
  const StatusReport report = statusSource_();
  // The line reads as the state, then "  |  ", then the status line. The tooltip holds the full
  // status text, plus the reason late replies are off when they are.
  serverState_->setText(QString::fromStdString(state_ + "  |  " + StatusLine(report)));
  std::string details = StatusText(report);
  if (!report.lateRepliesOn) details += "\n" + report.lateRepliesWhyNot;
  serverState_->setToolTip(QString::fromStdString(details));
}

void ConsoleWindow::Save() {
  // The result shown comes from the program's save, so a failed write is reported as one.
  const bool saved =
      program_.SaveSettings(ToText(tokenBox_->text()), ToTypedText(welcomeBox_->toPlainText()),
                            ToText(searchWordBox_->text()));
  // What the chat commands say of the same failure: never a success that was not one.
  Tell(this, QString::fromUtf8(saved ? "保存成功！" : "设置文件写入失败"));
}

void ConsoleWindow::CopyEndpointUrl() {
  const Bytes body =
      ReadUrl(program_.Call("public_ip"), program_.Services().Get("public_ip") + "/dyndns/getip");
  QApplication::clipboard()->setText("http://" + QString::fromStdString(ToUtf8(body)));
  Tell(this, QString::fromUtf8("已复制URL"));
}

void ConsoleWindow::OnRawRequest(std::string_view requestBytes) {
  // Decoding happens on the caller's thread. Only the resulting QString is copied into the lambda,
  // since the bytes viewed by `requestBytes` need not outlive this call.
  const QString text = RequestAsShown(requestBytes);
  // The queued connection runs the lambda later, in the window's event loop, where the widget may
  // be touched.
  QMetaObject::invokeMethod(
      this, [this, text] { requestView_->setPlainText(text); }, Qt::QueuedConnection);
}

void ConsoleWindow::OnMessage(const Text& content) {
  // Converted here, for the same reason as in OnRawRequest, and then set on the window's thread.
  const QString text = FromText(content);
  QMetaObject::invokeMethod(
      this, [this, text] { messageView_->setText(text); }, Qt::QueuedConnection);
}

}  // namespace qf
