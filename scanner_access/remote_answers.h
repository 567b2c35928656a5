// Scanner calls that remote mode answers without the server, from the
// ScannerInfoRecord of the default scanner, and the chain table.
// Pure functions over the caller's block; pointer fields of the block are
// followed only when not null.
#pragma once

#include <cstdint>
#include <optional>

#include "common/protocol/records.h"

namespace talvik::client {

struct LocalAnswer {
  int32_t status = 0;
  unsigned error_text = 0;  // 0 = leave the last error text as it is
};

// Function codes 1, 2, 8, 10, 18, 20, 21, 22, 33 and the "status 1, nothing
// else" codes; nullopt for a code that is not answered from the record.
std::optional<LocalAnswer> answer_from_record(uint8_t* block, const protocol::ScannerInfoRecord& record);

// Function code 0 (after the index was checked): slot, equipment and firmware;
// `feature_80` is byte 4 of the scanner's usage answer.
void answer_open(uint8_t* block, const protocol::ScannerInfoRecord& record, bool feature_80);

// Entry 0 from the record, entries 1 to 6 absent.
void fill_chain_remote(uint8_t* chain, const protocol::ScannerInfoRecord& record);
// Entry 0 zero, every identifier -1.
void fill_chain_absent(uint8_t* chain);

}  // namespace talvik::client
