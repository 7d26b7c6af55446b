// A port for tests: logs every register access and answers reads from a script. Installed on the
// seam as its bus, it stands at every address.
#ifndef TABURNER_TESTS_SUPPORT_RECORDING_H
#define TABURNER_TESTS_SUPPORT_RECORDING_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "seam/port.h"

namespace support {

class RecordingPort : public platform::Bus {
 public:
  struct Access {
    unsigned short address;
    bool write;
    unsigned char value;
    bool operator==(const Access& o) const {
      return address == o.address && write == o.write && value == o.value;
    }
  };
  // Answers the n-th read (from 0) of `address`; returns -1 to fall back on the rules below.
  using Script = std::function<int(unsigned short address, std::size_t n)>;

  // How a read is answered, first rule that applies: the callback; a sequence set for the address
  // (its last value repeats); a fixed value; the value last written to the address, as a plain
  // register would keep it; 0xFF, as an empty bus reads.
  void SetCallback(Script script) { script_ = std::move(script); }
  void SetSequence(unsigned short address, std::vector<unsigned char> values);
  void SetValue(unsigned short address, unsigned char value);

  unsigned char In(unsigned short address) override;
  void Out(unsigned short address, unsigned char value) override;

  const std::vector<Access>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  std::size_t Count(unsigned short address, bool write) const;

 private:
  Script script_;
  std::map<unsigned short, std::vector<unsigned char>> sequences_;
  std::map<unsigned short, unsigned char> values_;
  std::map<unsigned short, unsigned char> written_;
  std::map<unsigned short, std::size_t> reads_;
  std::vector<Access> log_;
};

// An access as a failed comparison shows it: "W 2FB=83", "R 2FD=61".
inline std::ostream& operator<<(std::ostream& os, const RecordingPort::Access& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%c %X=%02X", a.write ? 'W' : 'R', a.address, a.value);
  return os << text;
}

// Installs the recording port as the seam's bus.
inline void InstallRecording(RecordingPort* port) { platform::InstallBus(port); }

}  // namespace support

#endif
