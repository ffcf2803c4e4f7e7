// The console window on Qt's offscreen platform: its controls, Save, Copy URL against a loopback
// stand-in, the views fed from the endpoint's threads, and a port that cannot be opened.
#include "app/console_window.h"

#include "app/window_main.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/private_profile.h"
#include "app/settings_store.h"
#include "fakes/fake_http_server.h"
#include "support/gbk.h"
#include "support/raw_client.h"

namespace qf {
namespace {

using testing::Gbk;

// Waits (bounded) for a message box, notes its text and closes it with OK.
void AnswerNextMessageBox(QString* text, QMessageBox::Icon* icon) {
  // The timer is heap-allocated and deletes itself with deleteLater once it stops.
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  // The try counter sits behind a shared_ptr because the lambda is not mutable and holds copies of
  // its captures.
  QObject::connect(timer, &QTimer::timeout, [=] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      *text = box->text();
      *icon = box->icon();
      // Clicking OK closes the box, so the click that opened it can return to the test.
      box->button(QMessageBox::Ok)->click();
    } else if (++*tries < 200) {
      return;
    }
    timer->stop();
    timer->deleteLater();
  });
  // Armed before the click, since the click returns only once the box is answered; the ticks run
  // inside that box's own event loop.
  timer->start(10);
}

// Runs the event loop until `done` holds, for at most two seconds.
template <typename Condition>
bool ProcessUntil(Condition done) {
  for (int i = 0; i < 200 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The sleep gives the endpoint's threads time to post their updates between rounds.
    usleep(10000);
  }
  // The condition is checked once more, so one that turns true on the last round still passes.
  return done();
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    path_ = (std::filesystem::temp_directory_path() /
             ("qf-window-" + std::to_string(getpid()) + ".ini"))
                .string();
    // Keys and values are written as GBK bytes. The search word is stored as a numeric character
    // reference, which the window shows decoded. public_ip points the address lookup at lookup_.
    std::ofstream(path_, std::ios::binary)
        << "[setting]\r\nToken=stored\r\n"
        << Gbk("关注回复") << "=" << Gbk("你好") << "\r\n"
        << Gbk("搜索词") << "=&#25628;\r\n[services]\r\npublic_ip=" << lookup_.Url("") << "\r\n";
  }
  void TearDown() override {
    shell_.reset();  // the endpoint stops before its event sink goes
    window_.reset();
    std::filesystem::remove(path_);
    // The .lock file beside the settings is removed as well, if there is one.
    std::filesystem::remove(path_ + ".lock");
  }

  template <typename T>
  T* Find(const char* name) {
    return window_->findChild<T*>(QString::fromUtf8(name));
  }
  void Open() {
    // Port 0 lets the system choose a free port, which Port() reads back.
    shell_ = std::make_unique<ProgramShell>(EndpointOptions{"127.0.0.1", 0, 4}, path_);
    window_ = std::make_unique<ConsoleWindow>(shell_->program());
    ASSERT_TRUE(StartEndpointFor(*window_, *shell_));
  }
  unsigned short Port() const { return shell_->Port(); }

  testing::FakeHttpServer lookup_;
  std::string path_;
  std::unique_ptr<ConsoleWindow> window_;
  std::unique_ptr<ProgramShell> shell_;
};

TEST_F(ConsoleWindowTest, ControlsSitWhereTheFormSaysAndShowTheStoredSettings) {
  Open();
  EXPECT_EQ(window_->windowTitle(), "Quillfern");
  EXPECT_EQ(window_->geometry(), QRect(50, 50, 568, 361));
  const struct {
    const char* name;
    QRect place;
    const char* text;
  } labels[] = {
      {"透明标签1", {24, 8, 48, 32}, "Token："},
      {"透明标签5", {224, 8, 48, 40}, "搜索词："},
      {"透明标签7", {368, 8, 176, 32}, "填搜索词响应慢，容易出现错误"},
      {"透明标签4", {16, 48, 56, 32}, "关注回复："},
      {"透明标签6", {8, 128, 112, 32}, "微信公众号后台URL"},
  };
  for (const auto& l : labels) {
    auto* label = Find<QLabel>(l.name);
    ASSERT_NE(label, nullptr) << l.name;
    EXPECT_EQ(label->geometry(), l.place) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
    EXPECT_TRUE(label->testAttribute(Qt::WA_TranslucentBackground)) << l.name;
  }
  EXPECT_EQ(Find<QPushButton>("按钮2")->geometry(), QRect(448, 80, 72, 40));
  EXPECT_EQ(Find<QPushButton>("按钮2")->text(), QString::fromUtf8("保存"));
  EXPECT_EQ(Find<QPushButton>("按钮3")->geometry(), QRect(128, 128, 96, 32));
  EXPECT_EQ(Find<QPushButton>("按钮3")->text(), QString::fromUtf8("复制URL"));
  EXPECT_EQ(Find<QLineEdit>("编辑框_Token")->geometry(), QRect(72, 8, 144, 32));
  EXPECT_EQ(Find<QLineEdit>("编辑框_搜索词")->geometry(), QRect(280, 0, 80, 40));
  EXPECT_EQ(Find<QPlainTextEdit>("编辑框_关注回复")->geometry(), QRect(72, 56, 272, 64));
  EXPECT_EQ(Find<QLineEdit>("编辑框1")->geometry(), QRect(360, 128, 184, 48));
  EXPECT_EQ(Find<QPlainTextEdit>("编辑框3")->geometry(), QRect(8, 192, 544, 136));
  // The stored values replace the form texts; the search word is shown decoded.
  EXPECT_EQ(Find<QLineEdit>("编辑框_Token")->text(), "stored");
  EXPECT_EQ(Find<QPlainTextEdit>("编辑框_关注回复")->toPlainText(), QString::fromUtf8("你好"));
  EXPECT_EQ(Find<QLineEdit>("编辑框_搜索词")->text(), QString::fromUtf8("搜"));
  // A non-zero port shows the endpoint really opened a socket.
  EXPECT_GT(Port(), 0);
}

// A file that cannot be written is said to be so, and left as it was.
TEST_F(ConsoleWindowTest, ASaveThatFailsSaysSo) {
  Open();
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);  // there, and no file to read or replace
  QString shown;
  // The icon is not checked here; only the text and the directory left in place are.
  QMessageBox::Icon icon = QMessageBox::Critical;
  AnswerNextMessageBox(&shown, &icon);
  Find<QPushButton>("按钮2")->click();
  EXPECT_EQ(shown, QString::fromUtf8("设置文件写入失败"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
  std::filesystem::remove_all(path_);
}

TEST_F(ConsoleWindowTest, SaveWritesTheThreeKeysAndSaysSo) {
  Open();
  Find<QLineEdit>("编辑框_Token")->setText("newtok");
  // Two lines and an emoji: the file keeps them on one line, and they read back as typed.
  Find<QPlainTextEdit>("编辑框_关注回复")->setPlainText(QString::fromUtf8("欢迎😀光临\n回复片名"));
  Find<QLineEdit>("编辑框_搜索词")->setText(QString::fromUtf8("找"));
  QString shown;
  // Starting at Critical means the NoIcon check below proves the box itself set the icon.
  QMessageBox::Icon icon = QMessageBox::Critical;
  AnswerNextMessageBox(&shown, &icon);
  Find<QPushButton>("按钮2")->click();
  EXPECT_EQ(shown, QString::fromUtf8("保存成功！"));
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(ReadProfileString(path_, "setting", "Token"), "newtok");
  // In the file the emoji becomes a numeric character reference and the line break a literal
  // backslash-n, keeping the value on one line. ShowStoredSettings undoes both.
  EXPECT_EQ(ReadProfileString(path_, "setting", Gbk("关注回复")),
            Gbk("欢迎&#128512;光临\\n回复片名"));
  EXPECT_EQ(ToUtf8(SettingsStore(path_).ShowStoredSettings().welcomeText), "欢迎😀光临\n回复片名");
  // The search word is written as a reference without a trailing semicolon.
  EXPECT_EQ(ReadProfileString(path_, "setting", Gbk("搜索词")), "&#25214");
  EXPECT_NE(ReadProfileString(path_, "services", "public_ip"), "");  // other lines kept
}

TEST_F(ConsoleWindowTest, CopyUrlPutsTheAddressOnTheClipboard) {
  lookup_.On("/dyndns/getip", testing::HttpResponse("HTTP/1.1 200 OK", {}, "203.0.113.7"));
  Open();
  QString shown;
  QMessageBox::Icon icon;
  AnswerNextMessageBox(&shown, &icon);
  Find<QPushButton>("按钮3")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "http://203.0.113.7");
  EXPECT_EQ(shown, QString::fromUtf8("已复制URL"));
}

TEST_F(ConsoleWindowTest, CopyUrlWithTheLookupDownGivesTheSchemeAlone) {
  // The lookup now goes to port 1 on loopback, so it fails. The clipboard then gets the scheme
  // alone, and the box still reports it as copied.
  WriteProfileString(path_, "services", "public_ip", "http://127.0.0.1:1");
  Open();
  QString shown;
  QMessageBox::Icon icon;
  AnswerNextMessageBox(&shown, &icon);
  Find<QPushButton>("按钮3")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "http://");
  EXPECT_EQ(shown, QString::fromUtf8("已复制URL"));
}

TEST_F(ConsoleWindowTest, ViewsShowTheLastRequestAndMessage) {
  Open();
  // Two events are sent in order; the view keeps only the last, so seeing "subscribe" shows the
  // later one replaced the earlier.
  for (const char* event : {"unsubscribe", "subscribe"}) {
    testing::Client client(Port());
    client.Send(testing::Post("event", "", event, "stored"));
    // Waiting for the reply before the next connection keeps the two requests in order.
    client.ReadToClose();
  }
  auto* messageView = Find<QLineEdit>("编辑框1");
  auto* requestView = Find<QPlainTextEdit>("编辑框3");
  // The views are updated by events posted from the endpoint's threads, so the event loop must run
  // before they change.
  EXPECT_TRUE(ProcessUntil([&] { return messageView->text() == "subscribe"; }));
  EXPECT_TRUE(requestView->toPlainText().contains("<Event><![CDATA[subscribe]]></Event>"));

  // WeChat's UTF-8 reads as it was written; bytes that are not UTF-8 read as code page 936.
  const std::pair<std::string, const char*> requests[] = {
      {testing::Post("event", "", "你好", "stored"), "<Event><![CDATA[你好]]></Event>"},
      {testing::Post("event", "", Gbk("再见"), "stored"), "<Event><![CDATA[再见]]></Event>"},
  };
  for (const auto& [request, shown] : requests) {
    testing::Client client(Port());
    client.Send(request);
    client.ReadToClose();
    EXPECT_TRUE(ProcessUntil([&] {
      return requestView->toPlainText().contains(QString::fromUtf8(shown));
    })) << shown;
  }
}

TEST_F(ConsoleWindowTest, ClosingTheWindowEndsTheEventLoop) {
  Open();
  window_->show();
  bool gaveUp = false;
  // The close is queued to run inside exec below. The 2 s timer only sets gaveUp if closing the
  // window did not end the loop.
  QTimer::singleShot(0, window_.get(), [this] { window_->close(); });
  QTimer::singleShot(2000, [&] {
    gaveUp = true;
    QApplication::quit();
  });
  QApplication::exec();
  EXPECT_FALSE(gaveUp);
}

TEST_F(ConsoleWindowTest, TheStateLineShowsTheStatusThePageShows) {
  Open();
  StatusReport report;
  report.lateRepliesWhyNot = "late_replies=0";
  // The source captures report by reference, so later edits to it show at the next refresh.
  window_->SetStatusSource([&] { return report; });
  const auto line = [&] { return Find<QLabel>("服务器1")->text().toStdString(); };
  EXPECT_TRUE(line().starts_with("listening on 127.0.0.1:")) << line();
  EXPECT_NE(line().find("客服消息：不可用 | 故障服务：无 | 运行中"), std::string::npos) << line();
  // The tooltip carries lateRepliesWhyNot, which the line itself leaves out.
  EXPECT_NE(Find<QLabel>("服务器1")->toolTip().toStdString().find("late_replies=0"),
            std::string::npos);
  // What changes shows at the next refresh (every 2 s).
  report.paused = true;
  report.services = {{"video_search", {true, std::nullopt, std::nullopt}}};
  // Refreshing directly avoids waiting for the 2 s timer.
  window_->RefreshStatus();
  EXPECT_NE(line().find("已暂停"), std::string::npos) << line();
  EXPECT_NE(line().find("故障服务：video_search"), std::string::npos) << line();
  // The shell's own status is the page's: nothing paused, late replies not configured.
  window_->SetStatusSource([this] { return shell_->Status(); });
  EXPECT_NE(line().find("客服消息：不可用 | 故障服务：无 | 运行中"), std::string::npos) << line();
}

TEST_F(ConsoleWindowTest, APortThatCannotBeOpenedIsShownInTheWindow) {
  Open();
  const unsigned short busy = Port();
  // A second shell is asked for the port the first already holds, so its start must fail.
  ProgramShell second({"127.0.0.1", busy, 4}, path_);
  ConsoleWindow secondWindow(second.program());
  EXPECT_FALSE(StartEndpointFor(secondWindow, second));
  // After the failed start, Port() reads 0.
  EXPECT_EQ(second.Port(), 0);
  const QString state = secondWindow.findChild<QLabel*>(QString::fromUtf8("服务器1"))->text();
  EXPECT_TRUE(state.startsWith("cannot listen on 127.0.0.1:" + QString::number(busy)))
      << state.toStdString();
  // The rest keeps working.
  QString shown;
  QMessageBox::Icon icon;
  AnswerNextMessageBox(&shown, &icon);
  // Save still writes the file even though the endpoint never started.
  secondWindow.findChild<QPushButton*>(QString::fromUtf8("按钮2"))->click();
  EXPECT_EQ(shown, QString::fromUtf8("保存成功！"));
}

}  // namespace
}  // namespace qf

int main(int argc, char** argv) {
  // The offscreen platform must be set before QApplication is built, so the tests run without a
  // display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
