// The C ABI of TBrovik32.so: the eight functions of the scanner manager
// interface and the six discovery functions of the sharing utility. Nothing
// else is exported (see exports.map).
//
// Contracts:
// - No export lets an exception out.
// - ScannerCall may be called from any thread; it returns when the call is
//   done, with the outcome in the block's status (negative = failure, text
//   from GetErrorMsg). The caller owns the block and every buffer it points
//   to for the duration of the call.
// - GetErrorMsg needs a buffer of 39 bytes in remote mode.
// - GetScannerInfoAt returns a 376-byte ScannerInfoRecord owned by the
//   library, valid until the next GetScannerInfoAt, Refresh or NetworkTerminate.
// - Loaded into a second process while one holds it, the library is inert:
//   every call answers as with no scanner (Linux cannot refuse the load).
#pragma once

#include <cstdint>

extern "C" {
int32_t ScannerCall(void* instance, void* caller_data, uint8_t* block);
void GetScsiChainInfo(uint8_t* chain);
int ShowScannerInfo(void* owner);
int ShowScsiProbe(void* owner);
int ShowInterfaceInfo(void* owner);
int GetErrorMsg(char* buffer, int code);
void AutoPaperDetect(int first, int second, int third);
int vCheckPaperSensor();

int NetworkInit();
void NetworkTerminate();
int Refresh();
int AbortRefresh();
int GetScannerCount();
const uint8_t* GetScannerInfoAt(int index);
}
