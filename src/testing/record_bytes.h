// A user record's bytes as a string, to compare with the records board_bytes.h builds.
#pragma once

#include <string>

#include "files/user_record.h"

namespace usermaint::testing {

// The record's 128 bytes.
inline std::string Bytes(const UserRecord& record) {
  return {reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size()};
}

}  // namespace usermaint::testing
