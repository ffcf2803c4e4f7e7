// The console window: the three settings boxes with Save, the endpoint URL copy, the two views of
// the last request and message, and a line for the endpoint's state. It is one of the endpoint's
// observers (callback/endpoint_observer.h); the program shell (app/program_shell.h) owns the
// endpoint, and closing the window ends the Qt loop and so the program. Widgets are touched on the
// window's thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "app/endpoint_program.h"
#include "callback/endpoint_observer.h"

namespace qf {

class ConsoleWindow : public QWidget, public EndpointObserver {
  Q_OBJECT

 public:
  // Shows the stored settings (and loads them, as the form always has).
  explicit ConsoleWindow(EndpointProgram& program);

  // Window thread: the endpoint's state, "listening on ..." or why it cannot listen.
  void ShowServerState(const std::string& state);

  // Any thread: the views are set on the window thread.
  void OnRawRequest(std::string_view requestBytes) override;
  void OnMessage(const Text& content) override;

 public slots:
  void Save();
  void CopyEndpointUrl();

 private:
  EndpointProgram& program_;
  // The controls, found by tests under their object names (编辑框_Token, ...).
  QLineEdit* tokenBox_;
  QLineEdit* searchWordBox_;
  QPlainTextEdit* welcomeBox_;
  QLineEdit* messageView_;
  QPlainTextEdit* requestView_;
  QLabel* serverState_;
};

}  // namespace qf
