/*
 * Builds the App that tests start from and lets them read or plant its guarded state. The setters
 * go through changeRecord, which copies the fields out, runs the test's function on the copy and
 * puts the result back under one hold of app.mu. A field added to AppRecord must be added to both
 * copyRecord and changeRecord, or a planted value would be lost.
 */
#include "tests/support/core/app_fixture.h"

#include <utility>

#include "base/paths.h"

namespace vrn::test {

namespace {

namespace fs = std::filesystem;

AppRecord copyRecord(const App& app) REQUIRES(app.mu) {
  return {.cfg = app.cfg,
          .identity = app.identity,
          .lastSent = app.lastSent,
          .lastTaken = app.lastTaken,
          .scanTaken = app.scanTaken,
          .picksMarket = app.picksMarket};
}

}  // namespace

AppRecord recordOf(const App& app) {
  MutexLock lock(app.mu);
  return copyRecord(app);
}

void changeRecord(App& app, const std::function<void(AppRecord&)>& change) {
  MutexLock lock(app.mu);
  AppRecord record = copyRecord(app);
  // Works on the copy, so an exception thrown here leaves the App as it was.
  change(record);
  app.cfg = std::move(record.cfg);
  app.identity = std::move(record.identity);
  app.lastSent = std::move(record.lastSent);
  app.lastTaken = record.lastTaken;
  app.scanTaken = record.scanTaken;
  app.picksMarket = record.picksMarket;
}

// restart() needs settings and service, which are declared before app and so exist already. An App
// from a later restart() gets no callbacks here, so its lines are not kept.
AppFixture::AppFixture() : app(restart()) {
  app->OnState = [this](const std::string& line) { lines.push_back(line); };
  app->OnRestate = [this](const std::string& line) { restated.push_back(line); };
}

void AppFixture::connect(const std::string& key) {
  change([&](AppRecord& record) { record.cfg.Key = key; });
}

void AppFixture::useGameFolder() {
  fs::create_directories(gameFolder / "_forever_");
  setGameFolder(gameFolder);
}

void AppFixture::setGameFolder(const fs::path& folder) {
  change([&](AppRecord& record) { record.cfg.WoW = pathToUtf8(folder); });
}

void AppFixture::setIdentity(const std::string& identity) {
  change([&](AppRecord& record) { record.identity = identity; });
}

std::unique_ptr<App> AppFixture::newApp(const fs::path& settingsFile) const {
  return NewApp(service.url(), settingsFile);
}

}  // namespace vrn::test
