// The console window: the three settings boxes with Save, the endpoint URL copy, the two views of
// the last request and message, and a line for the endpoint's state and the status the
// operator's page shows (late replies, services down, the pause). It is one of the endpoint's
// observers (callback/endpoint_observer.h); the program shell (app/program_shell.h) owns the
// endpoint, and closing the window ends the Qt loop and so the program. Widgets are touched on the
// window's thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/endpoint_program.h"
#include "app/status_report.h"
#include "callback/endpoint_observer.h"

namespace qf {

class ConsoleWindow : public QWidget, public EndpointObserver {
  Q_OBJECT

 public:
  // Shows the stored settings (and loads them, as the form always has).
  explicit ConsoleWindow(EndpointProgram& program);

  static constexpr int kStatusRefreshMs = 2000;

  // Window thread: the endpoint's state, "listening on ..." or why it cannot listen.
  void ShowServerState(const std::string& state);
  // Window thread: where the status line comes from (app/program_shell.h's Status), shown beside
  // the state from now on and every kStatusRefreshMs.
  void SetStatusSource(std::function<StatusReport()> source);

  // Any thread: the views are set on the window thread.
  void OnRawRequest(std::string_view requestBytes) override;
  void OnMessage(const Text& content) override;

 public slots:
  void Save();
  void CopyEndpointUrl();
  void RefreshStatus();

 private:
  EndpointProgram& program_;
  // The controls, found by tests under their object names (编辑框_Token, ...).
  QLineEdit* tokenBox_;
  QLineEdit* searchWordBox_;
  QPlainTextEdit* welcomeBox_;
  QLineEdit* messageView_;
  QPlainTextEdit* requestView_;
  QLabel* serverState_;
  std::string state_;  // the endpoint's
  std::function<StatusReport()> statusSource_;
  QTimer* statusTimer_;
};

}  // namespace qf
