// Scanner information records for the utility's tests.
#pragma once

#include <string>

#include "common/protocol/records.h"

namespace talvik::orvella::testing {

// Fields for designated initializers. The defaults give a remote, ready scanner with no user and a
// fixed model.
struct RecordSpec {
  std::string name;
  std::string address;
  bool local = false;
  uint16_t state = 0;
  std::string user;
  std::string user_address;
  std::string password;
  std::string model = "VirtualFlatbed 1200";
};

// Copies the spec and fixes the rest. A width of 8500 and a length of 11690 thousandths of an inch
// show as 8.5" x 11.7" in the scanner list tests.
inline talvik::protocol::ScannerInfoRecord make_record(const RecordSpec& wanted) {
  talvik::protocol::ScannerInfoRecord record;
  record.set_server_name(wanted.name);
  record.set_server_address(wanted.address);
  record.set_local(wanted.local ? 1 : 0);
  record.set_state(wanted.state);
  record.set_user_name(wanted.user);
  record.set_user_address(wanted.user_address);
  record.set_share_password(wanted.password);
  record.set_model_name(wanted.model);
  record.set_optical_resolution(1200);
  record.set_max_width(8500);
  record.set_max_length(11690);
  record.set_has_feeder(1);
  return record;
}

}  // namespace talvik::orvella::testing
