// A plug-in of the module tests with an attach step. What the step answers comes from the environment
// variable QZ_TEST_ATTACH ("1" ready, "0" refused, "fault" a null write, "throw" an exception); each attach
// and detach appends a line to the file named by QZ_TEST_ATTACH_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/module/detach.h"
#include "platform/module/exports.h"

namespace {

int g_attaches = 0;

void Note(const char* what) {
  const char* log = std::getenv("QZ_TEST_ATTACH_LOG");
  if (!log) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

void Detach(void*) { Note("detach"); }

int Attach() {
  ++g_attaches;
  Note("attach");
  platform::atLibraryDetach(&Detach, nullptr);
  const char* answer = std::getenv("QZ_TEST_ATTACH");
  if (!answer || std::strcmp(answer, "1") == 0) return 1;
  if (std::strcmp(answer, "fault") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(answer, "throw") == 0) throw std::runtime_error("no texts");
  return 0;
}

}  // namespace

QZ_LIBRARY_ATTACH(Attach)

QZ_EXPORT_C int Attaches() { return g_attaches; }
