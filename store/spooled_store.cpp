#include "store/spooled_store.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "text/message.h"

namespace corvel::store {

namespace {

// Records are forwarded in batches of this many, oldest first.
constexpr size_t kBatch = 64;

class SpooledStore : public Store {
 public:
  SpooledStore(std::unique_ptr<Store> server, std::unique_ptr<Spool> spool, SpoolSettings settings)
      : server_(std::move(server)), spool_(std::move(spool)), settings_(std::move(settings)) {
    if (Result<size_t> count = spool_->Count(); count && *count > 0) {
      pending_ = *count;
      Say(text::Format("暂存文件 {} 中有 {} 条记录尚未转发到记录库, 现在转发", settings_.path, *count));
    }
    // The forwarder takes none of the process's signals: Ctrl-C is for the
    // thread the front end set aside for it, and a signal that lands in a
    // thread which does not block it ends the process by its default action.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    forwarder_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  ~SpooledStore() override {
    {
      const std::lock_guard lock(wake_);
      stop_ = true;
    }
    woken_.notify_all();
    forwarder_.join();
    const std::lock_guard lock(mutex_);
    if (pending_ > 0) ForwardLocked();
    if (pending_ > 0) {
      Say(text::Format("{} 条记录仍暂存在 {}, 工作站下次启动时会转发到记录库", pending_, settings_.path));
    }
  }
  SpooledStore(const SpooledStore&) = delete;
  SpooledStore& operator=(const SpooledStore&) = delete;

  Result<std::unique_ptr<StationClaim>> ClaimStation(const std::string& station) override {
    return server_->ClaimStation(station);
  }

  Result<NumberGrant> AllocateNumber(const SeriesKey& series, uint32_t chipSerial, uint64_t first,
                                     std::optional<uint64_t> last) override {
    return server_->AllocateNumber(series, chipSerial, first, last);
  }

  Result<void> AddAttempt(const AttemptRow& given) override {
    AttemptRow row = given;
    // The spool forwards and removes by id: every record has one.
    if (row.id.empty()) row.id = NewAttemptId();
    const std::lock_guard lock(mutex_);
    // While anything waits in the spool, new records queue behind it: the
    // server gets them in the order they were made.
    if (!away_ && pending_ == 0) {
      Result<void> added = server_->AddAttempt(row);
      if (added || added.error().kind != ErrorKind::kUnreachable) return added;
      SetAway(added.error().text);
    }
    if (Result<void> spooled = spool_->AddAttempt(row); !spooled) return spooled;
    ++pending_;
    Wake();
    return {};
  }

  Result<std::vector<AttemptRow>> Attempts(const std::string& since) override { return server_->Attempts(since); }

 private:
  void Say(const std::string& text) const {
    if (settings_.say) settings_.say(text);
  }

  void SetAway(const std::string& why) {
    if (away_) return;
    away_ = true;
    Say(text::Format("记录库暂时无法连接, 记录暂存在 {}: {}", settings_.path, why));
  }

  void Wake() {
    {
      const std::lock_guard lock(wake_);
      woken_flag_ = true;
    }
    woken_.notify_all();
  }

  void Run() {
    std::unique_lock lock(wake_);
    while (!stop_) {
      woken_.wait_for(lock, settings_.retry, [this] { return stop_ || woken_flag_; });
      woken_flag_ = false;
      if (stop_) break;
      lock.unlock();
      {
        const std::lock_guard records(mutex_);
        if (pending_ > 0) ForwardLocked();
      }
      lock.lock();
    }
  }

  // Sends the spool to the server, oldest first, until it is empty or the
  // server fails. A record is removed from the spool only after the server
  // has it; one sent again after a crash in between is kept once by its id.
  void ForwardLocked() {
    size_t forwarded = 0;
    while (pending_ > 0) {
      Result<std::vector<AttemptRow>> rows = spool_->Oldest(kBatch);
      if (!rows) {
        ReportOnce(rows.error().text);
        return;
      }
      if (rows->empty()) {
        pending_ = 0;
        break;
      }
      for (const AttemptRow& row : *rows) {
        if (Result<void> added = server_->AddAttempt(row); !added) {
          if (added.error().kind == ErrorKind::kUnreachable) {
            SetAway(added.error().text);
          } else {
            ReportOnce(added.error().text);
          }
          if (forwarded > 0) Say(text::Format("已把 {} 条暂存记录转发到记录库", forwarded));
          return;
        }
        if (Result<void> removed = spool_->Remove(row.id); !removed) {
          ReportOnce(removed.error().text);
          return;
        }
        --pending_;
        ++forwarded;
      }
    }
    away_ = false;
    lastReport_.clear();
    Say(text::Format("记录库已恢复, 已把 {} 条暂存记录转发到记录库", forwarded));
  }

  // A failure that repeats at every try is said once.
  void ReportOnce(const std::string& why) {
    if (why == lastReport_) return;
    lastReport_ = why;
    Say(text::Format("暂存记录无法转发, 稍后再试: {}", why));
  }

  std::unique_ptr<Store> server_;
  std::unique_ptr<Spool> spool_;
  const SpoolSettings settings_;

  std::mutex mutex_;  // the records: the server's inserts and the spool, in one order
  bool away_ = false;
  size_t pending_ = 0;
  std::string lastReport_;

  std::mutex wake_;
  std::condition_variable woken_;
  bool woken_flag_ = false;
  bool stop_ = false;
  std::thread forwarder_;
};

}  // namespace

std::unique_ptr<Store> MakeSpooledStore(std::unique_ptr<Store> server, std::unique_ptr<Spool> spool,
                                        SpoolSettings settings) {
  return std::make_unique<SpooledStore>(std::move(server), std::move(spool), std::move(settings));
}

}  // namespace corvel::store
