// A station's store on a server that comes and goes: records made while it is
// away wait in the spool file and reach the server in the order they were
// made, each once, when it is back; nothing is lost when the station ends
// first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/spooled_store.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"

namespace corvel::store {
namespace {

using namespace std::chrono_literals;

// A server that can be switched away; it keeps what it is given, in order,
// and keeps a record sent twice once, as the real engines do by its id.
class FakeServer : public Store {
 public:
  std::atomic<bool> away{false};
  std::mutex mutex;
  std::vector<AttemptRow> rows;

  Result<std::unique_ptr<StationClaim>> ClaimStation(const std::string&) override {
    return std::unique_ptr<StationClaim>();
  }
  Result<NumberGrant> AllocateNumber(const SeriesKey&, uint32_t, uint64_t first, std::optional<uint64_t>) override {
    if (away) return MakeError(ErrorKind::kUnreachable, std::string("away"));
    NumberGrant grant;
    grant.number = first;
    return grant;
  }
  Result<void> AddAttempt(const AttemptRow& row) override {
    if (away) return MakeError(ErrorKind::kUnreachable, std::string("away"));
    const std::lock_guard lock(mutex);
    for (const AttemptRow& kept : rows) {
      if (kept.id == row.id) return {};
    }
    rows.push_back(row);
    return {};
  }
  Result<std::vector<AttemptRow>> Attempts(const std::string&) override {
    const std::lock_guard lock(mutex);
    return rows;
  }
  size_t Size() {
    const std::lock_guard lock(mutex);
    return rows.size();
  }
};

AttemptRow Row(int n) {
  AttemptRow row;
  row.id = "id-" + std::to_string(n);
  row.time = "2026-12-10T17:45:5" + std::to_string(n) + ".000Z";
  row.station = "s1";
  row.port = "/dev/ttyUSB0";
  row.recipe = "widget";
  row.recipeSha256 = std::string(64, 'a');
  row.result = "ok";
  row.number = 1000 + static_cast<uint64_t>(n);
  return row;
}

struct Spooled {
  testing::TempDir dir;
  std::string path = dir.Path("spool.db");
  FakeServer* server = nullptr;
  std::vector<std::string> news;
  std::mutex newsMutex;

  std::unique_ptr<Store> Make(std::unique_ptr<FakeServer> fake) {
    server = fake.get();
    auto spool = OpenSqliteSpool(path);
    EXPECT_TRUE(spool) << spool.error().text;
    SpoolSettings settings;
    settings.path = path;
    settings.retry = 50ms;
    settings.say = [this](const std::string& text) {
      const std::lock_guard lock(newsMutex);
      news.push_back(text);
    };
    return MakeSpooledStore(std::move(fake), std::move(*spool), settings);
  }

  size_t InSpool() {
    auto spool = OpenSqliteSpool(path);
    EXPECT_TRUE(spool);
    Result<size_t> count = (*spool)->Count();
    return count ? *count : 99;
  }
};

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return done();
}

// Away, then back: the records made meanwhile reach the server in order,
// once each, and one made while the spool still held others queues behind them.
TEST(SpooledStore, ForwardsInOrderOnceTheServerIsBack) {
  Spooled spooled;
  auto fake = std::make_unique<FakeServer>();
  fake->away = true;
  std::unique_ptr<Store> store = spooled.Make(std::move(fake));
  EXPECT_FALSE(store->AllocateNumber({"widget", "0x70000:4"}, 1, 1000, std::nullopt));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(store->AddAttempt(Row(n)));
  EXPECT_EQ(spooled.server->Size(), 0u);
  EXPECT_EQ(spooled.InSpool(), 3u);

  spooled.server->away = false;
  ASSERT_TRUE(store->AddAttempt(Row(3)));  // behind the three, not before them
  ASSERT_TRUE(WaitFor([&] { return spooled.server->Size() == 4; }));
  const std::vector<AttemptRow> rows = *store->Attempts("");
  for (int n = 0; n < 4; ++n) EXPECT_EQ(rows[static_cast<size_t>(n)].id, Row(n).id);
  EXPECT_EQ(spooled.InSpool(), 0u);
  ASSERT_TRUE(store->AddAttempt(Row(4)));  // straight to the server now
  EXPECT_EQ(spooled.server->Size(), 5u);
  store.reset();
  EXPECT_NE(spooled.news.front().find("spool.db"), std::string::npos);
  EXPECT_NE(spooled.news.back().find("记录库已恢复"), std::string::npos) << spooled.news.back();
}

// The station ends while the server is away: the records stay in the spool,
// the station says so, and its next start forwards them first; a record the
// server already had (a crash between sending and removing) is kept once.
TEST(SpooledStore, WhatIsLeftGoesAtTheNextStart) {
  Spooled spooled;
  {
    auto fake = std::make_unique<FakeServer>();
    fake->away = true;
    std::unique_ptr<Store> store = spooled.Make(std::move(fake));
    ASSERT_TRUE(store->AddAttempt(Row(0)));
    ASSERT_TRUE(store->AddAttempt(Row(1)));
  }
  EXPECT_EQ(spooled.news.back().rfind("2 条记录仍暂存在", 0), 0u) << spooled.news.back();
  EXPECT_EQ(spooled.InSpool(), 2u);

  auto fake = std::make_unique<FakeServer>();
  fake->rows.push_back(Row(0));
  std::unique_ptr<Store> store = spooled.Make(std::move(fake));
  ASSERT_TRUE(WaitFor([&] { return spooled.InSpool() == 0; }));
  EXPECT_EQ(spooled.server->Size(), 2u);
  EXPECT_EQ(store->Attempts("")->back().id, Row(1).id);
}

// A record without an id gets one (the spool removes by id), and a record
// stored twice under one id is one row, in a store file as on a server.
TEST(SpooledStore, IdsMakeRecordsOnce) {
  Spooled spooled;
  auto fake = std::make_unique<FakeServer>();
  fake->away = true;
  std::unique_ptr<Store> store = spooled.Make(std::move(fake));
  AttemptRow row = Row(0);
  row.id.clear();
  ASSERT_TRUE(store->AddAttempt(row));
  spooled.server->away = false;
  ASSERT_TRUE(WaitFor([&] { return spooled.server->Size() == 1; }));
  EXPECT_EQ(store->Attempts("")->front().id.size(), 32u);

  auto file = OpenSqliteStore(spooled.dir.Path("records.db"));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->AddAttempt(Row(7)));
  ASSERT_TRUE((*file)->AddAttempt(Row(7)));
  row.id.clear();
  ASSERT_TRUE((*file)->AddAttempt(row));
  ASSERT_TRUE((*file)->AddAttempt(row));  // rows from before ids: never refused
  EXPECT_EQ((*file)->Attempts("")->size(), 3u);
}

// What names a server, and what of its address a message may show.
TEST(StoreAddress, ServersAndTheirPasswords) {
  const struct {
    const char* where;
    bool server;
    const char* shown;
  } cases[] = {
      {"corvel-station.db", false, "corvel-station.db"},
      {"/srv/line=1/records.db", false, "/srv/line=1/records.db"},
      {"postgresql://line1_a@db.example/line1", true, "postgresql://line1_a@db.example/line1"},
      {"postgres://line1_a:s3cret@db.example:5433/line1", true, "postgres://line1_a:***@db.example:5433/line1"},
      {"postgresql:///line1?host=/run/postgresql&password=s3cret&user=a", true,
       "postgresql:///line1?host=/run/postgresql&password=***&user=a"},
      {"host=/run/postgresql dbname=line1", true, "host=/run/postgresql dbname=line1"},
      {" dbname = line1 password='it\\'s me' user=a", true, " dbname = line1 password=*** user=a"},
      {"service=line1", true, "service=line1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsServerAddress(c.where), c.server) << c.where;
    EXPECT_EQ(StoreDisplayName(c.where), c.shown) << c.where;
  }
}

}  // namespace
}  // namespace corvel::store
