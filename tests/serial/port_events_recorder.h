// Records what a SerialPort reports and lets the test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace corvel::testing {

class PortEventsRecorder : public serial::PortEvents {
 public:
  void OnDataReady() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++dataReady_;
    changed_.notify_all();
    // Keeps the monitor here, so what arrives next stays in the device.
    released_.wait(lock, [&] { return !holding_; });
  }
  void OnPortLost(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_.push_back(reason);
    changed_.notify_all();
  }
  void OnPortError(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
  }

  // The next OnDataReady keeps the monitor thread until Release().
  void HoldMonitor() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

  // Waits until the port holds received bytes.
  bool WaitData(serial::SerialPort& port, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return port.HasData(); });
  }
  bool WaitLost(int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !lost_.empty(); });
  }
  int dataReady() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataReady_;
  }
  std::vector<std::string> lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  bool holding_ = false;
  int dataReady_ = 0;
  std::vector<std::string> lost_;
  std::vector<std::string> errors_;
};

}  // namespace corvel::testing
