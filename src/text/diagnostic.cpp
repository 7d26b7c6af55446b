#include "text/diagnostic.h"

#include <cstdio>

#include "text/printable.h"

namespace text {

namespace {

DiagnosticWriter installed = nullptr;

}  // namespace

void Diagnostic(const std::string& text) {
  if (installed != nullptr) {
    installed(text);
    return;
  }
  std::fprintf(stderr, "taburner: %s\n", Printable(text).c_str());
}

void InstallDiagnosticWriter(DiagnosticWriter writer) { installed = writer; }

}  // namespace text
