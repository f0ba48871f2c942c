// A station's store on a server, seen through a local spool: a record the
// server cannot take now (down, restarting, the network away) is committed to
// the spool file instead, and a thread forwards the spool in the order it was
// written, each record once, as soon as the server answers again. Numbers are
// never drawn from the spool: AllocateNumber goes to the server and says when
// it cannot be reached, and the station waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "store/store.h"

namespace corvel::store {

struct SpoolSettings {
  std::string path;  // the spool file, for the messages
  // How often a server that was away is tried again.
  std::chrono::milliseconds retry = std::chrono::seconds(2);
  // Station-wide news: the server away, the spool forwarded, records left.
  std::function<void(const std::string&)> say;
};

// The spool of the station `station`: a file in the working folder named
// after it.
inline std::string SpoolPathFor(const std::string& station) { return "corvel-spool-" + FileSafeName(station) + ".db"; }

// Forwards what an earlier run left in `spool` at once. When destroyed it
// tries once more, and says how many records are left for the next start.
std::unique_ptr<Store> MakeSpooledStore(std::unique_ptr<Store> server, std::unique_ptr<Spool> spool,
                                        SpoolSettings settings);

}  // namespace corvel::store
