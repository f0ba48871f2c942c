// A PostgreSQL server of the test's own: initdb into a temporary folder,
// listening only on a Unix socket in that folder (no TCP port), stopped and
// removed with the object. PostgreSQL refuses to run as root, so as root the
// server runs as nobody. The folder is made under $CORVEL_PG_ROOT where set:
// scripts/test sets it and stops whatever a crashed test left running there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvel::testing {

class PgServer {
 public:
  // Debian's PostgreSQL 15; $CORVEL_PG_BIN names another build's folder.
  static std::string BinFolder() {
    const char* bin = std::getenv("CORVEL_PG_BIN");
    return bin != nullptr && *bin != '\0' ? bin : "/usr/lib/postgresql/15/bin";
  }

  PgServer() {
    if (access((BinFolder() + "/initdb").c_str(), X_OK) != 0) {
      error_ = "no initdb in " + BinFolder() + " (scripts/setup test installs postgresql-15)";
      return;
    }
    const char* root = std::getenv("CORVEL_PG_ROOT");
    // Short: the socket's path must fit in 107 bytes.
    std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/pg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot make a folder like " + pattern;
      return;
    }
    folder_ = pattern;
    asNobody_ = geteuid() == 0;
    if (asNobody_) {
      chmod(folder_.c_str(), 0755);
      if (!Run("chown nobody:nogroup " + folder_)) return;
    }
    if (!Run(Server("initdb") + " -D " + Data() + " -U corvel --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync")) {
      return;
    }
    std::ofstream conf(Data() + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = ''\n"
         << "unix_socket_directories = '" << folder_ << "'\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
         << "max_connections = 200\nshared_buffers = 16MB\n";
    conf.close();
    if (!Start()) return;
    ok_ = Psql("postgres", "CREATE DATABASE corvel");
  }

  ~PgServer() {
    if (folder_.empty()) return;
    if (running_) (void)Run(Server("pg_ctl") + " -D " + Data() + " -m immediate -w stop");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }

  // The server's URI for `database` (the one made at the start by default),
  // as `user` (the superuser by default).
  std::string Uri(const std::string& database = "corvel", const std::string& user = "corvel") const {
    return "postgresql:///" + database + "?host=" + folder_ + "&user=" + user;
  }

  // Stops the server as an administrator would: fast (the clients are cut
  // off, told why) or immediate (the server's processes quit at once, as in
  // a crash or a power cut).
  bool Stop(const std::string& mode = "fast") {
    if (!running_) return true;
    running_ = !Run(Server("pg_ctl") + " -D " + Data() + " -m " + mode + " -w -t 60 stop");
    return !running_;
  }

  bool Start() {
    if (running_) return true;
    running_ = Run(Server("pg_ctl") + " -D " + Data() + " -l " + folder_ + "/server.log -w -t 60 start");
    return running_;
  }

  // Runs `sql` in `database` as the superuser; false (with error()) when it fails.
  bool Psql(const std::string& database, const std::string& sql) {
    const std::string file = folder_ + "/statement.sql";
    std::ofstream(file) << sql << "\n";
    return Run(BinFolder() + "/psql -X -q -v ON_ERROR_STOP=1 -h " + folder_ + " -U corvel -d " + database + " -f " +
               file);
  }

 private:
  std::string Data() const { return folder_ + "/data"; }

  // A server program, as nobody when the test runs as root.
  std::string Server(const std::string& program) const {
    const std::string path = BinFolder() + "/" + program;
    return asNobody_ ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " + path : path;
  }

  bool Run(const std::string& command) {
    const std::string log = folder_ + "/command.log";
    if (std::system((command + " >" + log + " 2>&1").c_str()) == 0) return true;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    error_ = command + " failed: " + text.str();
    return false;
  }

  std::string folder_;
  std::string error_;
  bool asNobody_ = false;
  bool running_ = false;
  bool ok_ = false;
};

}  // namespace corvel::testing
