// The panel server answering state requests as the program's does: every
// request takes the view lock, reads the addon's .toc file from disk and
// copies ten alerts and five picks with their tooltips. Prints the state
// address, then serves until its input closes; scripts/bench puts wrk on it.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "addon/addon_install.h"
#include "base/memory.h"
#include "core/game_paths.h"
#include "ui/panel_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_panel GAME-FOLDER\n";
    return 2;
  }
  vrn::keepHeapLean();  // as the program's start does
  const std::string game = argv[1];
  const auto toc = vrn::addonFolderOf(game) / "Varnhold.toc";
  std::filesystem::create_directories(toc.parent_path());
  std::ofstream(toc) << "## Interface: 11500\n## Version: 2.1.0\n## Title: Varnhold\n";

  std::mutex viewLock;
  vrn::PanelState shown;
  for (int i = 0; i < 10; ++i) {
    shown.alerts.push_back({"Item " + std::to_string(i) + " is at 12g 3s - below your 15g (Silvermoon)",
                            "https://talvoweb.com/item/" + std::to_string(i)});
  }
  for (int i = 0; i < 5; ++i) {
    vrn::PanelPick pick{.Name = "Pick " + std::to_string(i),
                        .Quality = "epic",
                        .Icon = "https://x/icon.jpg",
                        .Units = 20,
                        .Buy = "12g 3s",
                        .Sell = "19g",
                        .Cost = "240g 60s",
                        .Profit = "139g 40s",
                        .Gain = 58,
                        .URL = "https://talvoweb.com/item/1",
                        .ItemID = 1000 + i,
                        .Lines = {},
                        .Professions = std::vector<std::string>{"Tailoring"},
                        .WornBy = {},
                        .Watching = false};
    pick.Lines = std::vector<vrn::TooltipLine>{
        {"name epic", pick.Name, 0}, {"level", "Item Level 60", 0}, {"sell", "Sell Price:", 123456}};
    shown.picks.push_back(pick);
  }
  auto panel = vrn::StartPanel({[&] {
                                 std::lock_guard hold(viewLock);
                                 vrn::PanelState state = shown;
                                 state.addon = vrn::InstalledAddon(game);
                                 return state;
                               }},
                               [](vrn::Action, const std::string&) {});
  if (!panel.ok()) {
    std::cerr << panel.error().message() << "\n";
    return 1;
  }
  std::cout << panel.value()->URL() << "state" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
