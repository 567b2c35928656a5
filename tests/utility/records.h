// Scanner information records for the utility's tests.
#pragma once

#include <string>

#include "common/protocol/records.h"

namespace orvella::testing {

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

inline talvik::protocol::ScannerInfoRecord make_record(const RecordSpec& spec) {
  talvik::protocol::ScannerInfoRecord record;
  record.set_server_name(spec.name);
  record.set_server_address(spec.address);
  record.set_local(spec.local ? 1 : 0);
  record.set_state(spec.state);
  record.set_user_name(spec.user);
  record.set_user_address(spec.user_address);
  record.set_share_password(spec.password);
  record.set_model_name(spec.model);
  record.set_optical_resolution(1200);
  record.set_max_width(8500);
  record.set_max_length(11690);
  record.set_has_feeder(1);
  return record;
}

}  // namespace orvella::testing
