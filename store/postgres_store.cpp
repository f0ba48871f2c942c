// The PostgreSQL engine (being written).
#include "store/store.h"
#include "text/message.h"

namespace corvel::store {

Result<std::unique_ptr<Store>> OpenPostgresStore(const std::string& conninfo, OpenMode) {
  return MakeError(ErrorKind::kUnreachable, text::Format("记录库 {} 出错: {}", StoreDisplayName(conninfo), "PostgreSQL"));
}

}  // namespace corvel::store
