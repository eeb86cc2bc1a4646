#include "base/thread_name.h"

#include <pthread.h>

namespace quorin {

std::string systemThreadName(std::string_view label) {
  while (label.size() > kMaxThreadNameLength) {
    size_t dot = label.find('.');
    if (dot == std::string_view::npos || dot + 1 == label.size()) break;
    label.remove_prefix(dot + 1);
  }
  std::string name(label.substr(0, kMaxThreadNameLength));
  // The kernel stops at the first NUL; keep the rest of the label visible.
  for (char& c : name) {
    if (c == '\0') c = ' ';
  }
  return name;
}

void nameCurrentThread(std::string_view label) {
  std::string name = systemThreadName(label);
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace quorin
