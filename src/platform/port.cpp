#include "platform/port.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/direct.h"
#include "platform/sysfs.h"
#include "platform/tty_line.h"
#include "platform/uart.h"
#include "platform/uart_model.h"

namespace {

enum Backend { BACKEND_EMPTY, BACKEND_BUS, BACKEND_DIRECT, BACKEND_MODEL };

Backend backend = BACKEND_EMPTY;
bool installed = false;  // the host program chose the backend; PortAttach keeps it
platform::Bus* bus = nullptr;
platform::UartModel* model = nullptr;
unsigned short model_base = 0;

// What PortAttach opened itself for a serial device.
std::unique_ptr<platform::LineSide> own_line;
std::unique_ptr<platform::UartModel> own_model;

void Refuse(const std::string& why) {
  std::fprintf(stderr, "taburner: %s\n", why.c_str());
  backend = BACKEND_EMPTY;
}

}  // namespace

bool PortAttach(unsigned short base, const char* tty_path, bool portio) {
  model_base = base;
  if (installed) return backend != BACKEND_EMPTY;

  std::string why;
  if (portio) {
    if (!platform::DirectAttach(base, why)) {
      Refuse(why);
      return false;
    }
    backend = BACKEND_DIRECT;
    return true;
  }
  std::string path = tty_path ? tty_path : "";
  if (path.empty()) {
    path = platform::FindSerialDevice(base, why);
    if (path.empty()) {
      Refuse(why);
      return false;
    }
  }
  own_line = platform::OpenTtyLine(path, why);
  if (!own_line) {
    Refuse(why);
    return false;
  }
  own_model = std::make_unique<platform::UartModel>(own_line.get());
  model = own_model.get();
  backend = BACKEND_MODEL;
  return true;
}

void PortDetach() {
  if (installed) return;
  if (backend == BACKEND_DIRECT) platform::DirectDetach();
  backend = BACKEND_EMPTY;
  model = nullptr;
  own_model.reset();
  own_line.reset();
}

unsigned char PortIn(unsigned short address) {
  switch (backend) {
    case BACKEND_BUS:
      return bus->In(address);
    case BACKEND_DIRECT:
      return platform::DirectIn(address);
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - model_base);
      return offset < UART_REGISTERS ? model->Read(offset) : 0xFF;
    }
    case BACKEND_EMPTY:
      break;
  }
  return 0xFF;
}

void PortOut(unsigned short address, unsigned char value) {
  switch (backend) {
    case BACKEND_BUS:
      bus->Out(address, value);
      return;
    case BACKEND_DIRECT:
      platform::DirectOut(address, value);
      return;
    case BACKEND_MODEL: {
      const unsigned offset = static_cast<unsigned short>(address - model_base);
      if (offset < UART_REGISTERS) model->Write(offset, value);
      return;
    }
    case BACKEND_EMPTY:
      return;
  }
}

namespace platform {

void InstallBus(Bus* installed_bus) {
  PortDetach();
  bus = installed_bus;
  backend = BACKEND_BUS;
  installed = true;
}

void InstallModel(UartModel* uart) {
  PortDetach();
  model = uart;
  backend = BACKEND_MODEL;
  installed = true;
}

void InstallEmptyBus() {
  PortDetach();
  backend = BACKEND_EMPTY;
  installed = true;
}

void Uninstall() {
  installed = false;
  PortDetach();
  bus = nullptr;
}

}  // namespace platform
