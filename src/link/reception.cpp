// Reply reception: wait for the header, then the payload, each within its budget,
// and check both with the CRC-8.
#include "com232.h"
#include "rs232.h"
#include "utility.h"

namespace {

const double kTcpPayloadBudget = 3.0;  // seconds

bool OverSerial() { return comprotocol == 0; }

// Waits until `target` reply bytes have arrived or the budget is spent, running
// events meanwhile (the TCP callback stores bytes then). Serial bytes are read to
// szReadBuf + offset afterwards. Returns true when the stage failed.
bool WaitForReplyBytes(int target, double budget, int offset) {
  bool timedOut = false;
  *_GetRs232Err() = 0;
  const double start = Timer();
  for (;;) {
    if (OverSerial()) dataSizeRec = GetInQLen(rs232port);
    if (dataSizeRec >= target) break;
    if (Timer() - start > budget) {
      timedOut = true;
      break;
    }
    // Blocks until data, another event or just past the budget: never spins.
    WaitForSystemEvents(start + budget + 0.001);
  }
  if (dataSizeRec >= target) timedOut = false;  // the last byte made it in time

  if (OverSerial()) {
    *_GetRs232Err() = GetComStat(rs232port);
    ComRd(rs232port, reinterpret_cast<char *>(szReadBuf) + offset, target);
  }
  return timedOut || *_GetRs232Err() > 0;
}

}  // namespace

int CheckHeaderCRC(void) {
  unsigned short length = szReadBuf[4] | (szReadBuf[5] << 8);
  // A payload longer than the buffer holds can never be taken: refuse it here.
  if (crc8Update(szReadBuf, 0, LINK_HEADER_SIZE, crc8Array) != 0 || szReadBuf[0] != 0x55 ||
      length > LINK_MAX_PAYLOAD) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!");
    return -1;
  }
  orderN = szReadBuf[1];
  headArg = szReadBuf[2] | (szReadBuf[3] << 8);
  rxLen = length;
  dataCRC = szReadBuf[6];
  return 1;
}

int GetHeaderFrame(void) {
  if (WaitForReplyBytes(LINK_HEADER_SIZE, TIMEOUT, 0)) {
    CopyText(szStatus, sizeof szStatus, "TIMEOUT! TRY TO CONNECT AGAIN!");
    return -1;
  }
  int result = CheckHeaderCRC();
  if (result == 1 && orderN == 0) {  // error reply from the sensor
    if (headArg == 1) CopyText(szStatus, sizeof szStatus, "INVALIDE ORDER NUMBER!");
    if (headArg == 2)
      CopyText(szStatus, sizeof szStatus, "COMMUNICATION ERROR! YOU MAY REDUCE BAUDRATE!");
  }
  return result;
}

int GetDataFrame(unsigned short length) {
  if (length > LINK_MAX_PAYLOAD) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED HEADER FRAME IS INCORRECT!");
    return -1;
  }
  // Over TCP the count includes the header, which the callback stored first.
  int target = OverSerial() ? length : length + LINK_HEADER_SIZE;
  double budget = OverSerial() ? TIMEOUT : kTcpPayloadBudget;
  if (WaitForReplyBytes(target, budget, LINK_HEADER_SIZE)) {
    CopyText(szStatus, sizeof szStatus, "TIMEOUT! NO DATA RECEIVED! TRY TO CONNECT AGAIN!");
    return -1;
  }
  if (crc8Update(szReadBuf, LINK_HEADER_SIZE, length, crc8Array) != dataCRC) {
    CopyText(szStatus, sizeof szStatus, "ATTENTION! RECEIVED DATA FRAME IS INCORRECT!");
    return -1;
  }
  return 1;
}
