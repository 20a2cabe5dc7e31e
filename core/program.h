#pragma once
// The running program: the App record, the tray menu, the view state and the
// action table, and the routines that start it and wait for clicks.

#include <filesystem>
#include <memory>
#include <string>

#include "core/actions.h"
#include "core/app.h"
#include "core/view_state.h"
#include "ui/desktop.h"
#include "ui/tray.h"
#include "ui/tray_menu.h"

namespace vrn {

class Program {
 public:
  Program(Tray& tray, Desktop& desktop, std::string site, std::filesystem::path settingsPath);

  // The ready callback's routine, in its fixed order; ends by entering the
  // main loop, which returns once the tray has quit.
  void run();

  void startUp();
  void mainLoop();

  // The state-line handler: the state item, the view state and the tooltip.
  void showState(const std::string& line);
  void refreshTooltip();
  void refreshGameItem();

  App& app() { return *app_; }
  const TrayMenu& menu() const { return menu_; }
  const ActionTable& actions() const { return actions_; }

 private:
  void buildActions();
  void runAction(const std::string& name);
  void toggleAutostart();
  void toggleAutoUpdate();
  void openAlertLink();

  Tray& tray_;
  Desktop& desktop_;
  const std::string site_;
  const std::filesystem::path settingsPath_;
  std::unique_ptr<App> app_;
  TrayMenu menu_;
  ViewState view_;
  ActionTable actions_;
};

}  // namespace vrn
